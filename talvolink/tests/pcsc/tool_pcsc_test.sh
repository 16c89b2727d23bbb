#!/bin/sh
# The command-line tool on PC/SC readers: talvosim-vpcd serves the virtual
# card and SAM to pcscd's vpcd readers (run under with_pcscd.sh).
#   tool_pcsc_test.sh TOOL TALVOSIM_VPCD CARDS
# CARDS: the directory of the shipped card images (docs/cards).
set -u
tool=$1
server=$2
cards=$3
roles='pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01'
card_atr='3B 88 80 01 00 00 00 00 00 81 71 00 F9'
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Runs the tool; checks the exit code and that the output has each line given.
check() {
    expected_rc=$1
    shift
    lines=$1
    shift
    output=$("$tool" "$@" 2>&1)
    rc=$?
    missing=$(printf '%s\n' "$lines" | while IFS= read -r line; do
        printf '%s\n' "$output" | grep -qxF -- "$line" || echo "  missing: $line"
    done)
    if [ "$rc" -ne "$expected_rc" ] || [ -n "$missing" ]; then
        fail "talvo-calypso $*: exit $rc (expected $expected_rc)"
        [ -n "$missing" ] && printf '%s\n' "$missing"
        printf '%s\n' "$output"
    fi
}

pid=
work=$(mktemp -d)
trap 'stop_server; rm -rf "$work"' EXIT

# Waits (5 s at most) until both readers show `state` ("card present" or
# "no card").
wait_readers() {
    tries=0
    until [ "$("$tool" readers 2>/dev/null | grep -c "$1")" -eq 2 ]; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || { echo "FAIL: $2"; exit 1; }
        sleep 0.05
    done
}

# Serves the cards (talvosim-vpcd OPTIONS...) and waits until pcscd sees
# both; the first connection to a card just come may meet pcscd still
# settling it, so this waits for the card's answer too.
serve() {
    "$server" "$@" 2>/dev/null &
    pid=$!
    wait_readers 'card present' "the cards of talvosim-vpcd $* did not come up"
    tries=0
    until "$tool" --reader "$roles" serial >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || { echo "FAIL: the card of talvosim-vpcd $* does not answer"; exit 1; }
        sleep 0.05
    done
}

# Stops the server; the readers must see its cards leave before the next
# server's come, else a stale card present could pass for a new one.
stop_server() {
    [ -n "$pid" ] || return 0
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    pid=
    wait_readers 'no card' "the cards did not leave"
}

serve

check 0 "0: Virtual PCD 00 00
   card present, ATR $card_atr
1: Virtual PCD 00 01" readers
check 0 "2. Card connected, serial number 00 00 00 00 C4 7E 15 A9
7. Record 2 of file 09 updated: SW 9000 (success)
8. Record appended to file 08: SW 9000 (success)
10. Card released, SAM powered down" \
    --reader "$roles" session --open-read 9:1 --read 8:1 --update 9:2:0102030405 --append 8:A1A2A3
check 0 "01 02 03 04 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  SW 9000 (success)" \
    --reader "$roles" read 9 2
check 0 "A1 A2 A3 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  SW 9000 (success)" \
    --reader pcsc read 8 1
check 1 "talvo-calypso: card connection failed: -2014 TALVOLINK_E_MUTE (no answer from the card (timeout))" \
    --reader "$roles" serial --sim-fail-call 2:-2014
check 1 "talvo-calypso: opening the reader failed: -2021 TALVOLINK_E_AMBIGUOUS_READER (the name matches several readers); tcl=Virtual: in the names of 2 readers: \"Virtual PCD 00 00\", \"Virtual PCD 00 01\"" \
    --reader 'pcsc:tcl=Virtual' serial
check 1 "talvo-calypso: opening the reader failed: -2003 TALVOLINK_E_UNKNOWN_READER (no reader of that name); tcl=Omnikey: no reader of that name, nor with it in its name (readers: \"Virtual PCD 00 00\", \"Virtual PCD 00 01\")" \
    --reader 'pcsc:tcl=Omnikey' serial

stop_server
check 0 "0: Virtual PCD 00 00
   no card" readers

# A reader opened before any card is on it ("pcsc" alone, as a validator
# opens its reader before anyone taps): the connection waits for the card,
# whose ATR then tells which reader is the contactless one.
waited=$(mktemp)
"$tool" --reader 'pcsc:wait=20000' serial >"$waited" 2>&1 &
waiting=$!
sleep 0.3
"$server" 2>/dev/null &
pid=$!
wait $waiting
rc=$?
if [ "$rc" -ne 0 ] || [ "$(cat "$waited")" != "00 00 00 00 C4 7E 15 A9" ]; then
    fail "talvo-calypso --reader pcsc:wait=20000 serial before the card came: exit $rc"
    cat "$waited"
fi
rm -f "$waited"
stop_server

# dump of a card image served to pcscd: its image is the file; a second dump
# finds the card as it was but for its transaction counter, one lower (the
# first dump's session was aborted).
serve --card "$cards/revision3.json"
check 0 "card 0000000011223344  revision 3  AID 315449432E49434131  startup 0A3C2405141001
transaction counter 1000000  keys 1: KIF 21 KVC 79  2: KIF 27 KVC 79  3: KIF 30 KVC 79
\`-- EF 2050 SFI 1E linear, 1 record of 29 bytes  read always, update session:1,2
    \`-- 1  0101020200000000000000000000000000000000000000000000000000" \
    --reader "$roles" dump --image "$work/first.json"
cmp -s "$work/first.json" "$cards/revision3.json" ||
    fail "dump --image over PC/SC: not $cards/revision3.json" "$(diff "$cards/revision3.json" "$work/first.json")"
check 0 "transaction counter 999999  keys 1: KIF 21 KVC 79  2: KIF 27 KVC 79  3: KIF 30 KVC 79" \
    --reader "$roles" dump --image "$work/second.json"
sed -e 's/"transaction_counter": 1000000,/"transaction_counter": 999999,/' "$cards/revision3.json" >"$work/expected.json"
cmp -s "$work/second.json" "$work/expected.json" ||
    fail "the second dump over PC/SC: the card changed" "$(diff "$work/expected.json" "$work/second.json")"
# A session on the image's card (revision 3, its debit key 3 may append to
# the event log), and its event read back.
check 0 "4. Secure session opened (key index 3): card challenge 0F 42 3E 55, last session ratified
7. Record appended to file 08: SW 9000 (success)" \
    --reader "$roles" session --open-read 7:1 --read 8:1 --append 8:A1A2A3
check 0 "A1 A2 A3 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  SW 9000 (success)" \
    --reader "$roles" read 8 1
stop_server

# A revision 1 card: the reader shows its own 20-byte ATR (startup bytes
# 1-6 and the serial number's last 4 bytes), and the connection, which
# finds no FCI, takes the serial number from it.
serve --card "$cards/revision1.json"
check 0 "0: Virtual PCD 00 00
   card present, ATR 3B 8F 80 01 80 5A 0A 01 03 20 03 11 1A 2B 3C 4D 82 90 00 BC" readers
check 0 "00 00 00 00 1A 2B 3C 4D" --reader "$roles" serial
stop_server

# Stored value from the tool on an image served to pcscd: a reload and a
# debit, each signed by the SAM and its signature checked; the card keeps
# them, so the next command sees the new balance, and sv the logs.
serve --card "$cards/stored-value.json"
check 0 "4. Stored value: balance 1000, SV transaction number 0
6. Reloaded 500: balance 1000 -> 1500, SV signature B3 9C F7 checked by the SAM" \
    --reader "$roles" reload 500
check 0 "4. Stored value: balance 1500, SV transaction number 1
6. Debited 120: balance 1500 -> 1380, SV signature 28 D9 69 checked by the SAM" \
    --reader "$roles" debit 120
check 0 "2. Stored value: balance 1380, SV transaction number 2, load key KVC 79, debit key KVC 79
   1: date 0000, time 0000, amount +500, balance 1500, KVC 79, SAM 12345678, SAM transaction number 1, SV transaction number 1
   1: date 0000, time 0000, amount -120, balance 1380, KVC 79, SAM 12345678, SAM transaction number 2, SV transaction number 2
   2: empty" \
    --reader "$roles" sv
stop_server

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "tool on PC/SC: all passed"
