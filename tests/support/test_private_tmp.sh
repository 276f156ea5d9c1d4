#!/bin/bash
# The launcher orvo-private-tmp (first argument): the program it runs sees a
# fresh tmpfs on /tmp holding only the kept folders, gets the NAME=VALUE
# settings, and pam_wrapper started in it works in that private /tmp, also
# with several started at once. The launcher refuses to run with pam_wrapper
# active in its own environment.
set -u
launcher=$1
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

kept=$(mktemp -d)
trap 'rm -rf "$kept"' EXIT
echo host > "$kept/marker"

# 1. The view from inside: a tmpfs with the kept folder alone in it, the
#    folder being the host's own (writes reach the host), other writes not.
out=$("$launcher" --keep "$kept/marker" --keep "$kept" ORVO_A=1 ORVO_B=two=2 /bin/sh -c '
  echo "fs=$(stat -f -c %T /tmp)"
  echo "entries=$(ls -A /tmp)"
  echo "mode=$(stat -c %a /tmp)"
  echo "marker=$(cat "$1/marker")"
  echo "env=$ORVO_A,$ORVO_B"
  echo inside > "$1/written"
  touch /tmp/only-inside' sh "$kept" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "launcher exited $rc: $out"
want="fs=tmpfs
entries=$(basename "$kept")
mode=1777
marker=host
env=1,two=2"
[ "$out" = "$want" ] || fail "inside view: got
$out
want
$want"
[ "$(cat "$kept/written" 2>/dev/null)" = inside ] || fail "a write to the kept folder did not reach the host"
[ ! -e /tmp/only-inside ] || { rm -f /tmp/only-inside; fail "a file in the private /tmp reached the host"; }

# 2. pam_wrapper's folder lands in the private /tmp, one per process, also
#    for processes started at the same moment.
mkdir "$kept/pam.d"
printf 'auth required pam_deny.so\n' > "$kept/pam.d/other"
pids=()
for i in 1 2 3 4 5 6 7 8; do
  "$launcher" --keep "$kept" LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 \
    PAM_WRAPPER_SERVICE_DIR="$kept/pam.d" /bin/sh -c 'ls -d /tmp/pam.* > "$1"' sh \
    "$kept/pam-$i" 2> "$kept/pam-$i.err" &
  pids+=($!)
done
for i in 1 2 3 4 5 6 7 8; do
  wait "${pids[$((i - 1))]}" || fail "pam_wrapper process $i: $(cat "$kept/pam-$i.err")"
  [ "$(wc -l < "$kept/pam-$i")" -eq 1 ] ||
    fail "pam_wrapper process $i saw: $(cat "$kept/pam-$i") $(cat "$kept/pam-$i.err")"
done

# 3. Refusals: pam_wrapper active in the launcher's own environment; a
#    missing program; keeping /tmp as a whole.
LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$kept/pam.d" \
  "$launcher" /bin/true 2> "$kept/err"
rc=$?
[ "$rc" -eq 125 ] || fail "pam_wrapper in the launcher's environment: exit $rc"
grep -q 'NAME=VALUE' "$kept/err" || fail "no hint in: $(cat "$kept/err")"
"$launcher" /nonexistent/program 2> /dev/null
rc=$?
[ "$rc" -eq 127 ] || fail "missing program: exit $rc"
"$launcher" --keep /tmp /bin/true 2> /dev/null
rc=$?
[ "$rc" -eq 125 ] || fail "keeping /tmp itself: exit $rc"

[ "$failures" -eq 0 ] && echo "private /tmp launcher: all checks passed"
[ "$failures" -eq 0 ]
