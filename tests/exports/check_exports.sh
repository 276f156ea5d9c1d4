#!/bin/sh
# Compares the library's exported (defined, dynamic) symbols, demangled, with
# the union of the given lists. Usage: check_exports.sh LIBRARY LIST...
set -eu
lib=$1; shift
want=$(mktemp); have=$(mktemp)
trap 'rm -f "$want" "$have"' EXIT
if [ $# -gt 0 ]; then cat "$@" | sed -e 's/[[:space:]]*$//' -e '/^$/d' -e '/^#/d' | LC_ALL=C sort -u > "$want"; else : > "$want"; fi
nm -D --defined-only -C "$lib" | sed -e 's/^[0-9a-f]* [A-Za-z] //' -e 's/@.*$//' \
  | grep -v -x -e 'ORVO_PAM_LOGIN_1' | LC_ALL=C sort -u > "$have"
if ! diff -u "$want" "$have"; then
  echo "exported symbols differ from the lists (- listed only, + exported only)" >&2
  exit 1
fi
echo "exports: $(wc -l < "$have") symbols as listed"
