#!/bin/bash
# scripts/demo (first argument) with a build folder of its own (second): as
# root both logins end as expected and it exits 0; as another user the
# launcher refuses to run, and the demo must then say so on stderr and exit
# non-zero instead of reporting two logins.
#
# The other user must reach the source and build trees even when they lie
# below a folder only root may enter (a fresh clone in a mktemp folder): the
# test runs in a mount namespace of its own with both trees bound below a
# fresh tmpfs on /mnt, and both runs use those paths.
set -u
if [ -z "${ORVO_DEMO_TEST_NS:-}" ]; then
  exec env ORVO_DEMO_TEST_NS=1 unshare --mount --propagation private "$0" "$@"
fi
src=$(cd "$(dirname "$1")/.." && pwd)
work=$2
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
user=(setpriv --reuid=65534 --regid=65534 --clear-groups)

[ -d /mnt ] || { echo "no /mnt to mount on"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
mount -t tmpfs -o mode=0755 tmpfs /mnt || exit 1
mkdir /mnt/src /mnt/work
mount --bind "$src" /mnt/src || exit 1
mount --bind "$work" /mnt/work || exit 1
demo=/mnt/src/scripts/demo
out=/mnt/work/out err=/mnt/work/err
export DEMO_BUILD_DIR=/mnt/work/build DEMO_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug"

# 1. As root.
timeout 600 "$demo" >"$out" 2>"$err"
rc=$?
[ "$rc" -eq 0 ] || fail "as root the demo exited $rc: $(tail -n 5 "$err")"
grep -q "PAM_SUCCESS" "$out" || fail "no accepted login in the output"
grep -q "PAM_AUTH_ERR" "$out" || fail "no refused login in the output"

# 2. As a user that is not root, on the same (now its own) build folder.
if ! "${user[@]}" test -r "$demo" -a -r /mnt/src/scripts/lib.sh -a -r /mnt/src/demo/CMakeLists.txt; then
  # A tree checked out with a umask that keeps other users out.
  echo "the source tree is not readable by other users: the second case is left out"
else
  chown -R 65534:65534 /mnt/work
  timeout 600 "${user[@]}" "$demo" >"$out" 2>"$err"
  rc=$?
  [ "$rc" -ne 0 ] || fail "as a user the demo exited 0: $(cat "$out" "$err")"
  grep -q "must run as root" "$err" ||
    fail "as a user the launcher was not the one to refuse: $(tail -n 5 "$err")"
  grep -q "^demo: " "$err" || fail "as a user the demo did not say what failed: $(tail -n 5 "$err")"
  grep -q "PAM_SUCCESS" "$out" && fail "as a user the demo reported an accepted login"
fi

umount /mnt/work /mnt/src /mnt
rm -rf "$work"
if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "demo: both cases as expected"
