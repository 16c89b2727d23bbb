#!/bin/sh
# talvo-calypso watch on PC/SC readers: talvosim-vpcd serves the virtual card
# and SAM to pcscd's vpcd readers (run under with_pcscd.sh); the card comes,
# leaves after answering what watch asks it (--card-leaves-after) and comes
# back (--card-returns-after); Ctrl-C (SIGINT) and SIGTERM end watch, exit 0.
# Then readers --json and watch --json with the cards there.
#   watch_pcsc_test.sh TOOL TALVOSIM_VPCD
set -u
tool=$1
server=$2
card_reader='Virtual PCD 00 00'
sam_reader='Virtual PCD 00 01'
card_atr='3B 88 80 01 00 00 00 00 00 81 71 00 F9'
sam_atr='3B 3F 96 00 80 5A 00 80 C1 20 00 00 12 34 56 78 82 90 00'
serial='00 00 00 00 C4 7E 15 A9'
# The card APDUs of the connection that reads the serial number: the
# application's selection (the reader's own UID request does not count).
connect_apdus=1
failures=0
work=$(mktemp -d)
server_pid=
watch_pid=

fail() {
    echo "FAIL: $1"
    [ $# -gt 1 ] && printf '%s\n' "$2"
    failures=$((failures + 1))
}

stop() {
    [ -n "$watch_pid" ] && kill -KILL "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    watch_pid=
    server_pid=
}
trap 'stop; rm -rf "$work"' EXIT

# Waits (20 s at most) until watch has written COUNT lines that hold TEXT.
wait_lines() {
    count=$1
    text=$2
    tries=0
    until [ "$(grep -cF -- "$text" "$work/out")" -ge "$count" ]; do
        tries=$((tries + 1))
        if [ $tries -ge 400 ] || ! kill -0 "$watch_pid" 2>/dev/null; then
            fail "watch: not $count lines with: $text" "$(cat "$work/out" "$work/err")"
            return 1
        fi
        sleep 0.05
    done
}

start_watch() {
    : >"$work/out"
    "$tool" watch --reader pcsc >"$work/out" 2>"$work/err" &
    watch_pid=$!
}

# Sends SIGNAL to watch: it ends with exit 0, having said nothing on
# standard error, every line beginning with its time.
end_watch() {
    kill -"$1" "$watch_pid"
    wait "$watch_pid"
    rc=$?
    watch_pid=
    [ "$rc" -eq 0 ] || fail "watch: exit $rc after SIG$1 (expected 0)" "$(cat "$work/out" "$work/err")"
    [ -s "$work/err" ] && fail "watch: standard error not empty" "$(cat "$work/err")"
    untimed=$(grep -cv '^[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]\{3\}Z ' "$work/out")
    [ "$untimed" -eq 0 ] || fail "watch: $untimed lines without their time" "$(cat "$work/out")"
    sed -e 's/^[^ ]* //' "$work/out" >"$work/lines"
}

# The lines of one reader, in order, without their time.
reader_lines() {
    grep -F -- "reader \"$1\" " "$work/lines"
}

# No server yet: the readers are there, empty. The card comes, leaves right
# after its serial number is read (once) and comes back; the SAM comes; the
# server goes and both leave. (A card that pcscd sees leave must stay away
# longer than pcscd's polling of vpcd, 400 ms, to be seen coming back.)
start_watch
wait_lines 2 " found" || exit 1
"$server" --card-leaves-after $connect_apdus --card-returns-after 1000 2>/dev/null &
server_pid=$!
wait_lines 2 "reader \"$card_reader\" card arrived" &&
    wait_lines 1 "reader \"$sam_reader\" card arrived"
kill "$server_pid"
wait "$server_pid" 2>/dev/null
server_pid=
wait_lines 2 "reader \"$card_reader\" card removed" &&
    wait_lines 1 "reader \"$sam_reader\" card removed"
end_watch INT
expected="reader \"$card_reader\" found
reader \"$card_reader\" card arrived ATR $card_atr serial $serial
reader \"$card_reader\" card removed
reader \"$card_reader\" card arrived ATR $card_atr serial $serial
reader \"$card_reader\" card removed"
[ "$(reader_lines "$card_reader")" = "$expected" ] ||
    fail "watch: the card's lines" "$(cat "$work/lines")"
expected="reader \"$sam_reader\" found
reader \"$sam_reader\" card arrived ATR $sam_atr
reader \"$sam_reader\" card removed"
[ "$(reader_lines "$sam_reader")" = "$expected" ] ||
    fail "watch: the SAM's lines (no serial: not a Calypso card)" "$(cat "$work/lines")"

# Cards there at the start: present, with the serial number; SIGTERM.
"$server" 2>/dev/null &
server_pid=$!
tries=0
until "$tool" readers 2>/dev/null | grep -q "card present, ATR $sam_atr" &&
    "$tool" --reader "pcsc:tcl=$card_reader" serial >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -lt 400 ] || { fail "the cards of talvosim-vpcd did not come up"; exit 1; }
    sleep 0.05
done
start_watch
wait_lines 2 " card present" || exit 1
end_watch TERM
expected="reader \"$card_reader\" found
reader \"$card_reader\" card present ATR $card_atr serial $serial
reader \"$sam_reader\" found
reader \"$sam_reader\" card present ATR $sam_atr"
[ "$(cat "$work/lines")" = "$expected" ] || fail "watch with the cards there" "$(cat "$work/lines")"

# --json: readers' one document, watch's objects one a line.
if "$tool" readers --json >"$work/readers.json" 2>"$work/err"; then
    python3 - "$work/readers.json" "$card_reader" "$card_atr" "$sam_reader" "$sam_atr" <<'END' ||
import json, sys
path, card, card_atr, sam, sam_atr = sys.argv[1:]
lines = open(path, encoding="utf-8").read().splitlines()
assert len(lines) == 1, lines
doc = json.loads(lines[0])
assert list(doc) == ["backend", "readers"] and doc["backend"] == "pcsc", doc
readers = doc["readers"]
assert [r["index"] for r in readers] == list(range(len(readers))), readers
named = {r["name"]: r for r in readers}
for name, atr in ((card, card_atr), (sam, sam_atr)):
    r = named[name]
    assert list(r) == ["index", "name", "card_present", "atr"], r
    assert r["card_present"] is True and r["atr"] == atr.replace(" ", ""), r
END
        fail "readers --json" "$(cat "$work/readers.json")"
else
    fail "readers --json: exit $?" "$(cat "$work/err")"
fi
: >"$work/out"
"$tool" watch --reader pcsc --json >"$work/out" 2>"$work/err" &
watch_pid=$!
wait_lines 2 '"event":"card_present"' || exit 1
kill -TERM "$watch_pid"
wait "$watch_pid"
rc=$?
watch_pid=
{ [ "$rc" -eq 0 ] && [ ! -s "$work/err" ]; } || fail "watch --json: exit $rc" "$(cat "$work/err")"
python3 - "$work/out" "$card_reader" "$card_atr" "$serial" "$sam_reader" "$sam_atr" <<'END' ||
import json, re, sys
path, card, card_atr, serial, sam, sam_atr = sys.argv[1:]
events = [json.loads(line) for line in open(path, encoding="utf-8").read().splitlines()]
for e in events:
    assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$", e.pop("time")), e
assert events == [
    {"reader": card, "event": "found"},
    {"reader": card, "event": "card_present", "atr": card_atr.replace(" ", ""),
     "serial": serial.replace(" ", "")},
    {"reader": sam, "event": "found"},
    {"reader": sam, "event": "card_present", "atr": sam_atr.replace(" ", "")},
], events
END
    fail "watch --json with the cards there" "$(cat "$work/out")"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "watch on PC/SC: all passed"
