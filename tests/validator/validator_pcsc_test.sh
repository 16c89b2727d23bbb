#!/bin/sh
# talvo-validator on PC/SC readers: talvosim-vpcd --taps plays the queue of
# cards (docs/cards/validator/queue.txt) on pcscd's vpcd card reader and
# serves the SAM on the other; the line of each tap and what the cards hold
# after it, as in process (run under with_pcscd.sh).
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

wait_reader "1: Virtual PCD 00 01" "no card"
queue_schedule
"$server" --taps "$work/queue.txt" --tap-log "$work/taps.log" 2>"$work/server.log" &
pid=$!
# The SAM first: the validator powers it up as it starts.
wait_reader "1: Virtual PCD 00 01" "card present"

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

if [ $failures -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "validator through pcscd: all passed"
