#!/bin/sh
# talvo-validator on the simulated reader, in process: the queue of cards
# (docs/cards/validator/queue.txt) played by "sim:taps=PATH", the line of
# each tap and what the cards hold after it; the command line; a stop by
# SIGTERM while waiting.
#   validator_test.sh VALIDATOR CARDS
# CARDS: the directory of the shipped card images (docs/cards).
set -u
validator=$1
cards=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/queue.sh"

queue_schedule
# shellcheck disable=SC2086
"$validator" --reader "sim:taps=$work/queue.txt" --count $queue_taps $queue_options \
    >"$work/stdout.txt" 2>"$work/stderr.txt"
rc=$?
[ "$rc" -eq 0 ] || fail "the queue in process: exit status $rc"
check_queue_output "the queue in process" "$work/stdout.txt"
if ! diff -u "$here/expected/queue_sim_stderr.txt" "$work/stderr.txt"; then
    fail "the queue in process: its messages differ (above)"
fi
check_saved_cards "the queue in process"

# Exit status and message of each wrong command line, and of a reader that
# cannot be opened.
check_exit() {
    expected_rc=$1
    expected=$2
    shift 2
    "$validator" "$@" >"$work/out.txt" 2>&1
    rc=$?
    if [ "$rc" -ne "$expected_rc" ] || [ "$(head -n 1 "$work/out.txt")" != "$expected" ]; then
        fail "talvo-validator $*: exit status $rc (expected $expected_rc), printed:"
        cat "$work/out.txt"
    fi
}
check_exit 2 "talvo-validator: --station: not a station number from 1 to 65535: 0" --station 0
check_exit 2 "talvo-validator: --station: not a station number from 1 to 65535: 1x" --station=1x
check_exit 2 "talvo-validator: --count: not a number of taps: -1" --count -1
check_exit 2 "talvo-validator: --now: not a time from 2000 to 2135 as 2026-12-25T08:00:00Z: 2026-02-29T08:00:00Z" \
    --now 2026-02-29T08:00:00Z
check_exit 2 "talvo-validator: --now: not a time from 2000 to 2135 as 2026-12-25T08:00:00Z: 2026-12-25 08:00:00" \
    --now "2026-12-25 08:00:00"
check_exit 2 "talvo-validator: --tick needs --now" --tick 60
check_exit 2 "talvo-validator: --pass-back: not a number of seconds (at most a year): soon" --pass-back soon
check_exit 2 "talvo-validator: unknown argument: --gate" --gate 3
check_exit 2 "talvo-validator: --reader needs a reader name" --reader
check_exit 0 "usage: talvo-validator [--reader NAME] [--station N] [--count N] [--now TIME] [--tick SECONDS]" --help
check_exit 1 "talvo-validator: opening the reader nope failed: -2003 TALVOLINK_E_UNKNOWN_READER (no reader of that name)" \
    --reader nope
check_exit 1 "talvo-validator: opening the reader sim:taps=$work/none.txt failed: -2004 TALVOLINK_E_PARAMETER (invalid argument (null pointer or length)): taps $work/none.txt: cannot be read: No such file or directory" \
    --reader "sim:taps=$work/none.txt"

# The built-in card stays in the field: one tap, then the wait for it to
# leave, which SIGTERM ends with exit status 0.
: >"$work/stopped.txt"
"$validator" --reader sim --now 2026-12-25T08:00:00Z >"$work/stopped.txt" 2>&1 &
pid=$!
tries=0
until [ -s "$work/stopped.txt" ] || [ $tries -ge 200 ]; do
    tries=$((tries + 1))
    sleep 0.05
done
kill -TERM $pid
wait $pid
rc=$?
expected="2026-12-25T08:00:00Z serial=00000000C47E15A9 result=refused reason=unknown-contract change=none ms=N"
if [ "$rc" -ne 0 ] || [ "$(sed -E 's/ ms=[0-9]+$/ ms=N/' "$work/stopped.txt")" != "$expected" ]; then
    fail "talvo-validator stopped by SIGTERM: exit status $rc, printed:"
    cat "$work/stopped.txt"
fi

if [ $failures -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "validator: all passed"
