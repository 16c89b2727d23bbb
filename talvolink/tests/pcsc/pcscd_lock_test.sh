#!/bin/sh
# with_pcscd.sh waiting for its lock: it says for whom it waits and who
# waits, then when it took the lock; while it holds the lock, the lock file
# names it, and it is cleared once let go. On a lock file of its own
# (TALVO_PCSCD_LOCK), held first by a stand-in that writes what
# with_pcscd.sh writes. No pcscd is needed (--no-pcscd), and none of the
# machine's is seen: ps and pcsc_scan are stubs that find none.
#   pcscd_lock_test.sh WITH_PCSCD
set -u
with_pcscd=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lock=$work/lock
failures=0

fail() {
    echo "FAIL: $1"
    sed 's/^/    /' "$work/err"
    failures=$((failures + 1))
}

mkdir "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/ps"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/pcsc_scan"
# The command run under the lock: the lock file as it is then.
printf '#!/bin/sh\ncat "$TALVO_PCSCD_LOCK"\n' >"$work/bin/show_lock"
chmod +x "$work/bin/ps" "$work/bin/pcsc_scan" "$work/bin/show_lock"

# run ARGS...: with_pcscd.sh in $work, standard output in $work/out, error
# in $work/err.
run() {
    (cd "$work" && PATH="$work/bin:$PATH" TALVO_PCSCD_LOCK=$lock "$with_pcscd" "$@") \
        >"$work/out" 2>"$work/err" </dev/null
}

holder="holder_test (pid 4242, in /build/talvolink/tests) since 01:02:03 UTC"
(
    flock 9
    echo "$holder" >"$lock"
    : >"$work/held"
    sleep 2
    : >"$lock"
) 9>>"$lock" &
stand_in=$!
tries=0
until [ -e "$work/held" ]; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { echo "FAIL: the stand-in did not take the lock"; exit 1; }
    sleep 0.05
done

run --no-pcscd env A=1 show_lock
rc=$?
wait "$stand_in"
[ "$rc" -eq 0 ] || fail "with_pcscd.sh --no-pcscd show_lock: exit $rc"
me="show_lock \\(pid [0-9]+, in $work\\)"
waiting=$(grep -F "with_pcscd: waiting for $lock, held by $holder; waiting: " "$work/err")
printf '%s\n' "$waiting" | grep -qE "; waiting: $me\$" ||
    fail "no line: with_pcscd: waiting for $lock, held by $holder; waiting: show_lock (pid N, in $work)"
grep -qE "^with_pcscd: took $lock after [0-9]+ s: $me\$" "$work/err" ||
    fail "no line saying the lock was taken"
cp "$work/out" "$work/err"
grep -qE "^$me since [0-9]{2}:[0-9]{2}:[0-9]{2} UTC\$" "$work/out" ||
    fail "while it runs, the lock file does not name it"
cat "$lock" >"$work/err"
[ -s "$lock" ] && fail "the lock file still names a run once it is let go"

# Not waiting: nothing said.
run --no-pcscd show_lock
grep -q "lock" "$work/err" && fail "a lock taken at once is talked about"

[ "$failures" -eq 0 ] || exit 1
echo "the wait for the lock is said, with who holds it and who waits"
