#!/bin/bash
# scripts/demo (first argument) with a build folder of its own (second): as
# root both logins end as expected and it exits 0; as another user the
# launcher refuses to run, and the demo must then say so on stderr and exit
# non-zero instead of reporting two logins.
set -u
demo=$1
work=$2
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
out="$work/out" err="$work/err"
export DEMO_BUILD_DIR="$work/build" DEMO_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug"

# 1. As root.
timeout 600 "$demo" >"$out" 2>"$err"
rc=$?
[ "$rc" -eq 0 ] || fail "as root the demo exited $rc: $(tail -n 5 "$err")"
grep -q "PAM_SUCCESS" "$out" || fail "no accepted login in the output"
grep -q "PAM_AUTH_ERR" "$out" || fail "no refused login in the output"

# 2. As a user that is not root, on the same (now its own) build folder.
chown -R 65534:65534 "$work"
timeout 600 setpriv --reuid=65534 --regid=65534 --clear-groups "$demo" >"$out" 2>"$err"
rc=$?
[ "$rc" -ne 0 ] || fail "as a user the demo exited 0: $(cat "$out" "$err")"
grep -q "^demo: " "$err" || fail "as a user the demo did not say what failed: $(tail -n 5 "$err")"
grep -q "PAM_SUCCESS" "$out" && fail "as a user the demo reported an accepted login"

rm -rf "$work"
if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "demo: both cases as expected"
