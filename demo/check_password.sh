#!/bin/sh
# Password check of the demo service, run by pam_exec with expose_authtok:
# the password arrives on standard input, ended by a NUL byte; the expected
# one is the content of the file named as the first argument.
expected_file=$1
[ -r "$expected_file" ] || exit 1
given=$(tr -d '\000')
expected=$(cat "$expected_file")
[ -n "$expected" ] && [ "$given" = "$expected" ]
