#!/bin/sh
# talvo-calypso demo on PC/SC readers: talvosim-vpcd serves the virtual card
# and SAM to pcscd's vpcd readers (run under with_pcscd.sh); the demo runs its
# session once, over the card reader the reader's name gives, and says that
# the torn transaction needs the simulated reader.
#   demo_pcsc_test.sh TOOL TALVOSIM_VPCD
set -u
tool=$1
server=$2
reader='pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01'
work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

"$server" 2>/dev/null &
server_pid=$!
tries=0
until "$tool" --reader "$reader" serial >/dev/null 2>&1 &&
    "$tool" readers 2>/dev/null | grep -q "card present, ATR 3B 3F 96"; do
    tries=$((tries + 1))
    [ $tries -lt 400 ] || { echo "FAIL: the cards of talvosim-vpcd did not come up"; exit 1; }
    sleep 0.05
done

"$tool" --reader "$reader" demo >"$work/out" 2>&1
rc=$?
failures=0
for line in "Reader $reader: card on channel tcl, SAM in slot 1" \
    "== Secure session over channel tcl ==" \
    "1. SAM powered up, answer to reset 3B 3F 96 00 80 5A 00 80 C1 20 00 00 12 34 56 78 82 90 00" \
    "2. Card connected, serial number 00 00 00 00 C4 7E 15 A9" \
    "5. SAM digest started with the open answer (key 30, version 79: the card's key index 3)" \
    "7. Record appended to file 08: SW 9000 (success)" \
    "The torn transaction needs the simulated reader (it takes the card away): not run." \
    "Demo complete: every step succeeded."; do
    grep -qxF -- "$line" "$work/out" || { echo "FAIL: demo on PC/SC: no line: $line"; failures=$((failures + 1)); }
done
grep -q "^8\. Session closed: .*checked by the SAM" "$work/out" ||
    { echo "FAIL: demo on PC/SC: the session did not close"; failures=$((failures + 1)); }
[ "$rc" -eq 0 ] || { echo "FAIL: demo on PC/SC: exit $rc"; failures=$((failures + 1)); }
if [ "$failures" -ne 0 ]; then
    cat "$work/out"
    exit 1
fi
echo "demo on PC/SC: all passed"
