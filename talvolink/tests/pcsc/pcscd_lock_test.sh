#!/bin/sh
# with_pcscd.sh waiting for its lock: it says for whom it waits and who
# waits, then when it took the lock, and it writes who holds it. On a lock
# file of its own (TALVO_PCSCD_LOCK), held here by a stand-in that writes
# what with_pcscd.sh writes; the run itself needs no pcscd (--no-pcscd; its
# exit code, 77 beside a pcscd of the machine, is not what is checked).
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

holder="holder_test (pid 4242, in /build/talvolink/tests) since 01:02:03 UTC"
(
    flock 9
    echo "$holder" >"$lock"
    : >"$work/held"
    sleep 2
) 9>>"$lock" &
stand_in=$!
tries=0
until [ -e "$work/held" ]; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { echo "FAIL: the stand-in did not take the lock"; exit 1; }
    sleep 0.05
done

(cd "$work" && TALVO_PCSCD_LOCK=$lock "$with_pcscd" --no-pcscd env A=1 true) 2>"$work/err" </dev/null
wait "$stand_in"

expected="with_pcscd: waiting for $lock, held by $holder; waiting: true (pid "
grep -qF -- "$expected" "$work/err" || fail "no line beginning: $expected"
grep -qF -- ", in $work)" "$work/err" || fail "the waiting run's directory ($work) not said"
grep -qE "^with_pcscd: took $lock after [0-9]+ s: true \\(pid [0-9]+, in $work\\)\$" "$work/err" ||
    fail "no line saying the lock was taken"
# Who held it last, as the next run that waits would read it.
echo "lock file: $(cat "$lock")" >"$work/err"
grep -qE "^lock file: true \\(pid [0-9]+, in $work\\) since [0-9]{2}:[0-9]{2}:[0-9]{2} UTC\$" "$work/err" ||
    fail "the lock file does not name the run that took it"

# Not waiting: nothing said.
(cd "$work" && TALVO_PCSCD_LOCK=$lock "$with_pcscd" --no-pcscd true) 2>"$work/err" </dev/null
grep -q "lock" "$work/err" && fail "a lock taken at once is talked about"

[ "$failures" -eq 0 ] || exit 1
echo "the wait for the lock is said, with who holds it and who waits"
