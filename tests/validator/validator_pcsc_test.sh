#!/bin/sh
# talvo-validator on PC/SC readers: talvosim-vpcd --taps plays the queue of
# cards (docs/cards/validator/queue.txt) on pcscd's vpcd card reader and
# serves the SAM on the other; the line of each tap and what the cards hold
# after it, as in process (run under with_pcscd.sh). The validator started
# before pcscd shows the SAM waits for it (--sam-wait).
#   validator_pcsc_test.sh VALIDATOR TALVOSIM_VPCD TOOL CARDS
# TOOL: talvo-calypso, to see the readers; CARDS: docs/cards.
set -u
validator=$1
server=$2
tool=$3
cards=$(cd "$4" && pwd)
roles='pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01'
work=$(mktemp -d)
pid=
stop_server() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        pid=
    fi
}
trap 'stop_server; rm -rf "$work"' EXIT
. "$(dirname "$0")/queue.sh"

# Waits (10 s at most) until the reader's line in "talvo-calypso readers"
# is followed by one with TEXT.
wait_reader() {
    tries=0
    until "$tool" readers 2>/dev/null | grep -A1 -F "$1" | grep -q -F "$2"; do
        tries=$((tries + 1))
        [ $tries -lt 200 ] || { echo "FAIL: $1 does not show \"$2\""; "$tool" readers; exit 1; }
        sleep 0.05
    done
}

# Waits (20 s at most) until FILE has a line that is TEXT.
wait_line() {
    tries=0
    until grep -q -x -F "$2" "$1" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 400 ] || { fail "$1 never says \"$2\""; return 1; }
        sleep 0.05
    done
}

wait_reader "1: Virtual PCD 00 01" "no card"

# The message of a wait for the SAM of up to $1 seconds, and the failure
# once it is over.
waiting() {
    echo "talvo-validator: waiting for the SAM (up to $1 s, --sam-wait): -2010 TALVOLINK_E_NO_CARD (no card in the field or in the slot)"
}
no_sam="talvo-validator: SAM power-up failed: -2010 TALVOLINK_E_NO_CARD (no card in the field or in the slot)"

# No SAM in its reader: the validator waits --sam-wait seconds, says so once,
# then fails as it would without a wait; --sam-wait 0 fails at once.
for wait in 1 0; do
    "$validator" --reader "$roles" --count 1 --sam-wait $wait >"$work/out.txt" 2>"$work/err.txt"
    rc=$?
    {
        [ $wait -eq 0 ] || waiting $wait
        echo "$no_sam"
    } >"$work/expected.txt"
    if [ "$rc" -ne 1 ] || [ -s "$work/out.txt" ] || ! diff -u "$work/expected.txt" "$work/err.txt"; then
        fail "no SAM, --sam-wait $wait: exit status $rc, printed:"
        cat "$work/out.txt" "$work/err.txt"
    fi
done

# Stopped while it waits for the SAM: exit status 0, nothing more said.
"$validator" --reader "$roles" --sam-wait 60 >"$work/out.txt" 2>"$work/err.txt" &
validator_pid=$!
wait_line "$work/err.txt" "$(waiting 60)"
kill -TERM $validator_pid
wait $validator_pid
rc=$?
[ "$rc" -eq 0 ] && [ "$(wc -l <"$work/err.txt")" -eq 1 ] && [ ! -s "$work/out.txt" ] || {
    fail "stopped while waiting for the SAM: exit status $rc, printed:"
    cat "$work/out.txt" "$work/err.txt"
}

# The SAM comes while the validator waits: said once, then the taps.
"$validator" --reader "$roles" --count 1 --now 2026-12-25T08:00:00Z >"$work/out.txt" 2>"$work/err.txt" &
validator_pid=$!
wait_line "$work/err.txt" "$(waiting 10)"
echo "$cards/validator/trips.json 1s 500ms" >"$work/one-tap.txt"
"$server" --taps "$work/one-tap.txt" 2>"$work/server.log" &
pid=$!
wait $validator_pid
rc=$?
if [ "$rc" -ne 0 ] || [ "$(wc -l <"$work/err.txt")" -ne 1 ] ||
    [ "$(sed -E 's/ ms=[0-9]+$/ ms=N/' "$work/out.txt")" != "2026-12-25T08:00:00Z serial=0000000010000001 result=accepted reason=trips change=trips:10->9 ms=N" ]; then
    fail "the SAM coming while the validator waits: exit status $rc, printed:"
    cat "$work/out.txt" "$work/err.txt" "$work/server.log"
fi
wait "$pid"
pid=

# The queue as docs/validator.md runs it: the validator started with the
# server, before pcscd shows the SAM.
wait_reader "1: Virtual PCD 00 01" "no card"
queue_schedule
"$server" --taps "$work/queue.txt" --tap-log "$work/taps.log" 2>"$work/server.log" &
pid=$!

# shellcheck disable=SC2086
"$validator" --reader "$roles" --count $queue_taps $queue_options \
    >"$work/stdout.txt" 2>"$work/stderr.txt"
rc=$?
[ "$rc" -eq 0 ] || fail "the queue through pcscd: exit status $rc"
cat "$work/stdout.txt"
check_queue_output "the queue through pcscd" "$work/stdout.txt"
# Through PC/SC a card that has left may show as gone, mute or another
# failure: the messages are shown, not compared.
echo "its messages:"
cat "$work/stderr.txt"
if [ $failures -ne 0 ]; then
    echo "the server's taps and messages:"
    cat "$work/taps.log" "$work/server.log"
fi

# After the last tap's gap the server ends by itself.
tries=0
while kill -0 "$pid" 2>/dev/null && [ $tries -lt 200 ]; do
    tries=$((tries + 1))
    sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then
    fail "talvosim-vpcd --taps still serves after the queue"
else
    wait "$pid"
    rc=$?
    pid=
    [ "$rc" -eq 0 ] || { fail "talvosim-vpcd --taps: exit status $rc"; cat "$work/server.log"; }
fi
check_saved_cards "the queue through pcscd"
echo "the cards after the queue:"
cat "$work/contents.txt"

# A close the card committed but whose answer was lost (cut), the card gone
# and back after more than the pass-back time: "recovered", and the card
# keeps the 9 trips of the validation that counted.
wait_reader "1: Virtual PCD 00 01" "no card"
"$server" --card "$cards/validator/trips.json" --cut-answer-after 7 --card-leaves-after 8 \
    2>"$work/torn-server.log" &
pid=$!
wait_reader "1: Virtual PCD 00 01" "card present"
"$validator" --reader "$roles" --count 3 --now 2026-12-25T08:00:00Z --tick 60 --pass-back 30 \
    >"$work/torn.txt" 2>"$work/torn-stderr.txt" &
validator_pid=$!
# The card stays after its second tap: the validator is stopped then.
tries=0
until [ "$(wc -l <"$work/torn.txt")" -ge 2 ] || [ $tries -ge 400 ]; do
    tries=$((tries + 1))
    sleep 0.05
done
kill -TERM $validator_pid
wait $validator_pid
{
    echo "2026-12-25T08:00:00Z serial=0000000010000001 result=not-validated reason=card-left change=none ms=N"
    echo "2026-12-25T08:01:00Z serial=0000000010000001 result=already reason=recovered change=none ms=N"
} >"$work/torn.expected"
sed -E 's/ ms=[0-9]+$/ ms=N/' "$work/torn.txt" | diff -u "$work/torn.expected" - || {
    fail "the close answer lost, the card back after the pass-back time: the lines differ (above)"
    cat "$work/torn-stderr.txt" "$work/torn-server.log"
}
trips=$("$tool" --reader "$roles" read 19 1 2>&1 | cut -c1-8)
[ "$trips" = "00 00 09" ] || fail "the close answer lost: counter 1 is $trips, not 00 00 09"
stop_server

if [ $failures -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "validator through pcscd: all passed"
