#!/bin/sh
# The validator's money kept: cards at the edges of their balances, fares
# and trips, each pulled after every APDU of its tap, then tapped again
# (conservation.py); what each card lost is what its lines said. In process
# ("sim:taps=PATH"), or through pcscd with talvosim-vpcd --taps (run under
# with_pcscd.sh) when the server and the tool are given.
#   conservation_test.sh VALIDATOR CARDS [TALVOSIM_VPCD TOOL]
# CARDS: the directory of the shipped card images (docs/cards); TOOL:
# talvo-calypso, to see the readers.
set -u
validator=$1
cards=$(cd "$2" && pwd)
server=${3:-}
tool=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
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
# Pass-back 0: every tap but a torn one's recovery validates again.
options="--now 2026-12-25T08:00:00Z --tick 60 --station 1 --pass-back 0"

if [ -z "$server" ]; then
    taps=$(python3 "$here/conservation.py" schedule "$cards" "$work" 200ms 20ms) || exit 1
    # shellcheck disable=SC2086
    "$validator" --reader "sim:taps=$work/queue.txt" --count "$taps" $options \
        >"$work/stdout.txt" 2>"$work/stderr.txt"
    rc=$?
else
    roles='pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01'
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
    # pcsc-lite polls vpcd's readers every 400 ms: a card must stay and be
    # gone longer than that to be seen.
    taps=$(python3 "$here/conservation.py" schedule "$cards" "$work" 700ms 600ms) || exit 1
    "$server" --taps "$work/queue.txt" 2>"$work/server.log" &
    pid=$!
    wait_reader "1: Virtual PCD 00 01" "card present"
    # shellcheck disable=SC2086
    "$validator" --reader "$roles" --count "$taps" $options >"$work/stdout.txt" 2>"$work/stderr.txt"
    rc=$?
    # After the last tap's gap the server ends by itself, the last card saved.
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ $tries -lt 200 ]; do
        tries=$((tries + 1))
        sleep 0.05
    done
    stop_server
fi

failed=0
if [ "$rc" -ne 0 ]; then
    echo "FAIL: the validator's exit status $rc"
    failed=1
fi
python3 "$here/conservation.py" check "$work" "$work/stdout.txt" || failed=1
if [ $failed -ne 0 ]; then
    echo "its lines and messages:"
    cat "$work/stdout.txt" "$work/stderr.txt"
    exit 1
fi
echo "validator conservation: all passed"
