#!/bin/sh
# Runs the command-line tool on the simulated reader. Each case checks the
# exit code and a line of the output (standard output and error together);
# the stream cases check each stream apart. TALVO_EMULATOR, when set, runs
# the tool (Wine for a Windows build).
set -u
tool=$1
emulator=${TALVO_EMULATOR:-}
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the tool; a tool that does not end within 20 s fails (no input may
# hang it). A Windows build ends its lines with CR LF: the CRs are dropped.
# run_tool OUT ERR ARGS...: standard output to OUT, error to ERR (the same
# file for both together); standard input is $input.
run_tool() {
    out=$1
    err=$2
    shift 2
    if [ "$out" = "$err" ]; then
        timeout 20 $emulator "$tool" "$@" >"$work/raw.out" 2>&1 <"$input"
    else
        timeout 20 $emulator "$tool" "$@" >"$work/raw.out" 2>"$work/raw.err" <"$input"
    fi
    rc=$?
    tr -d '\r' <"$work/raw.out" >"$out"
    [ "$out" = "$err" ] || tr -d '\r' <"$work/raw.err" >"$err"
    return "$rc"
}

fail() {
    echo "FAIL: talvo-calypso $1"
    echo "$2"
    failures=$((failures + 1))
}

# check RC TEXT ARGS...: exit code RC and a line holding TEXT.
input=/dev/null
check() {
    expected_rc=$1
    expected_text=$2
    shift 2
    run_tool "$work/all" "$work/all" "$@"
    rc=$?
    output=$(cat "$work/all")
    if [ "$rc" -ne "$expected_rc" ]; then
        fail "$*: exit $rc, expected $expected_rc" "$output"
    elif ! printf '%s\n' "$output" | grep -qF -- "$expected_text"; then
        fail "$*: no line with: $expected_text" "$output"
    fi
}

# check_line RC LINE ARGS...: a line that is exactly LINE.
check_line() {
    expected_rc=$1
    expected_line=$2
    shift 2
    run_tool "$work/all" "$work/all" "$@"
    rc=$?
    output=$(cat "$work/all")
    if [ "$rc" -ne "$expected_rc" ] || ! printf '%s\n' "$output" | grep -qxF -- "$expected_line"; then
        fail "$*: exit $rc, expected $expected_rc and the line: $expected_line" "$output"
    fi
}

# check_streams RC STDERR_TEXT ARGS...: the failure once, on standard error
# alone; standard output says nothing of it.
check_streams() {
    expected_rc=$1
    expected_text=$2
    shift 2
    run_tool "$work/out" "$work/err" "$@"
    rc=$?
    count=$(grep -cF -- "$expected_text" "$work/err")
    if [ "$rc" -ne "$expected_rc" ] || [ "$count" -ne 1 ] || grep -q "failed" "$work/out"; then
        fail "$*: exit $rc (expected $expected_rc), $count lines on stderr with: $expected_text" \
            "$(cat "$work/out" "$work/err")"
    fi
}

# check_lines RC LINES ARGS...: each of the newline-separated LINES is a
# line of the output, exactly.
check_lines() {
    expected_rc=$1
    expected_lines=$2
    shift 2
    run_tool "$work/all" "$work/all" "$@"
    rc=$?
    missing=$(printf '%s\n' "$expected_lines" | while IFS= read -r line; do
        grep -qxF -- "$line" "$work/all" || echo "  missing: $line"
    done)
    if [ "$rc" -ne "$expected_rc" ] || [ -n "$missing" ]; then
        fail "$*: exit $rc (expected $expected_rc)" "$missing
$(cat "$work/all")"
    fi
}

# check_absent RC TEXT ARGS...: exit code RC and no line holding TEXT.
check_absent() {
    expected_rc=$1
    unexpected_text=$2
    shift 2
    run_tool "$work/all" "$work/all" "$@"
    rc=$?
    if [ "$rc" -ne "$expected_rc" ] || grep -qF -- "$unexpected_text" "$work/all"; then
        fail "$*: exit $rc (expected $expected_rc), or a line with: $unexpected_text" "$(cat "$work/all")"
    fi
}

# check_lost HOW RC LINE ARGS...: standard output lost (HOW: full, to
# /dev/full; closed, no descriptor 1); exit code RC and standard error
# exactly LINE.
check_lost() {
    how=$1
    expected_rc=$2
    expected_line=$3
    shift 3
    if [ "$how" = full ]; then
        timeout 20 $emulator "$tool" "$@" >/dev/full 2>"$work/err" <"$input"
    else
        timeout 20 $emulator "$tool" "$@" >&- 2>"$work/err" <"$input"
    fi
    rc=$?
    if [ "$rc" -ne "$expected_rc" ] || [ "$(cat "$work/err")" != "$expected_line" ]; then
        fail "$* (standard output $how): exit $rc, expected $expected_rc and standard error: $expected_line" \
            "$(cat "$work/err")"
    fi
}

# A Windows build (under an emulator) has its own texts for system errors
# and no /dev/full.
on_windows=false
[ -n "$emulator" ] && on_windows=true

# Commands, channels, number bases.
check 0 "the event was not appended" demo
check 0 "00 00 00 00 C4 7E 15 A9" serial --channel bprime
check 0 "SW 6A82 (file not found)" apdu 94B2015C1D --channel 2
check 0 "08 01 83 84" apdu "94 B2 01 44 1D"
check 0 "SW 6E00 (class not supported)" apdu "00 B2 01 44 1D"
check 0 "09 01 93 94" read 9 1
check 0 "19 01 93 94" read 19 1
check 0 "19 01 93 94" read 0x19 1
check 1 "6A82 (file not found)" read 010 1
check 1 "6A83 (record not found)" read 8 010
check 0 "Record 1 of file 19 updated" session --update 19:1:01
check 0 "checked by the SAM" session --open-read 9:1 --read 8:1 --append 8:0102 --update 9:2:AABB
check 0 "key 30, version 79" session --key-id 0x30 --key-version 79
check 0 "--key-id HEX=30" --help

# dump: the default card whole, the same when the card gives no EF list (the
# files one by one), the exact commands; its image is the shipped one byte
# for byte.
dump_default=$(cd "$(dirname "$0")/tool" && pwd)/dump_default.txt
cards=$(cd "$(dirname "$0")/../docs/cards" && pwd)
check_output() {
    expected_rc=$1
    expected=$2
    shift 2
    run_tool "$work/out" "$work/err" "$@"
    rc=$?
    if [ "$rc" -ne "$expected_rc" ] || ! cmp -s "$work/out" "$expected"; then
        fail "$*: exit $rc (expected $expected_rc), standard output not $expected" \
            "$(diff "$expected" "$work/out"; cat "$work/err")"
    fi
}
check_output 0 "$dump_default" dump
check_output 0 "$dump_default" dump --sim-force-sw card:94:CA:6D00
check_output 0 "$dump_default" dump --channel bprime
check_lines 0 "Card< 94 A4 04 00 08 31 54 49 43 2E 49 43 41 00 
Card< 94 A4 09 00 02 00 00 00 
Card< 94 CA 00 C0 00 
Card< 94 A4 02 00 02 20 69 00 
Card< 94 B2 04 4C 1D 
Card< 94 B2 01 CC 1D 
Card< 94 8A 83 00 04 00 00 00 00 00 
Card< 94 8E 00 00 00 " dump --trace stdout
check_lines 0 "Card< 94 A4 02 00 02 00 00 00 
Card< 94 A4 02 02 02 00 00 00 " dump --trace stdout --sim-force-sw card:94:CA:6D00
# Image names relative to the work directory: a Windows build takes an
# argument that begins with '/' for an option.
here=$(pwd)
cd "$work"
run_tool "$work/out" "$work/err" dump --image default.json ||
    fail "dump --image default.json: exit $?" "$(cat "$work/err")"
cmp -s "$work/default.json" "$cards/default.json" ||
    fail "dump --image: not docs/cards/default.json" "$(diff "$cards/default.json" "$work/default.json")"
# A transaction counter at 0: the card opens no session.
check_line 0 "transaction counter 0  keys 1: KIF 30 KVC 79  2: KIF 30 KVC 79  3: KIF 30 KVC 79" \
    dump --sim-force-sw card:94:8A:6900
# A card that refuses: each refusal said once, the tree tells it, no image.
check_lines 1 "|   \`-- not read: SW 6982 (security status not satisfied (no session, or a key the file does not allow))
talvo-calypso: the card refused the read of EF 2069 (SFI 19): status word 6982 (security status not satisfied (no session, or a key the file does not allow))
talvo-calypso: --image refused.json: not written: EF 2001 (SFI 07) was not read" \
    dump --sim-force-sw card:94:B2:6982 --image refused.json
[ ! -e "$work/refused.json" ] || fail "dump --image: written for a card that refused reads" ""
# The image of each shipped card, loaded by the simulated reader, is the
# file byte for byte; revision 1 from a contact slot, where its answer to
# reset gives its startup information.
for card in default revision1 revision2 revision3; do
    channel=tcl
    [ "$card" = revision1 ] && channel=2
    rm -f "$card.json"
    run_tool "$work/out" "$work/err" dump --reader "sim:card=$cards/$card.json" --channel $channel \
        --image "$card.json" || fail "dump of $card.json: exit $?" "$(cat "$work/err")"
    cmp -s "$card.json" "$cards/$card.json" ||
        fail "dump --image of $card.json: not the same" "$(diff "$cards/$card.json" "$card.json")"
done
check_lines 1 "card 000000001A2B3C4D  revision 1  no FCI: SW 6A82 (file not found)
talvo-calypso: --image b.json: not written: the card gives no FCI: its startup information is not known" \
    dump --reader "sim:card=$cards/revision1.json" --channel bprime --image b.json
check_line 1 "talvo-calypso: card connection failed: -1030 TALVO_E_REFUSED (command refused); card status word 6A82 (file not found)" \
    dump --reader "sim:card=$cards/revision1.json"
# Files read in a session with the key their read allows, one open per key,
# each aborted; the image keeps the transaction counter of the first open.
sed -e '47s/"always"/"session:2"/' -e '64s/"always"/"session"/' "$cards/default.json" >session.json
check_lines 0 "Card< 94 8A 83 00 04 00 00 00 00 00 
Card< 94 B2 04 4C 1D 
Card< 94 8E 00 00 00 
Card< 94 8A 82 00 04 00 00 00 00 00 
Card< 94 B2 03 44 1D 
|-- EF 2010 SFI 08 cyclic, 3 records of 29 bytes  read session:2, update session, append session
|   \`-- 3  080385868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F" \
    dump --reader sim:card=session.json --trace stdout
run_tool "$work/out" "$work/err" dump --reader sim:card=session.json --image session-dump.json ||
    fail "dump of session.json: exit $?" "$(cat "$work/err")"
cmp -s session.json session-dump.json ||
    fail "dump --image of session.json: not the same" "$(diff session.json session-dump.json)"
# An invalidated card: the connection refuses it over T=CL; in a contact
# slot its FCI (6283) tells it, and its image comes back whole.
sed -e 's/"invalidated": false/"invalidated": true/' "$cards/revision3.json" >invalidated.json
check_lines 1 "talvo-calypso: card connection failed: -1030 TALVO_E_REFUSED (command refused); card status word 6283 (selected file invalidated)
talvo-calypso: the card's application is invalidated: the connection refuses it on this channel, dump reads it in a contact slot (--channel 2)" \
    dump --reader sim:card=invalidated.json
check_line 1 "talvo-calypso: the card's application is invalidated: the connection refuses it; dump reads it in a contact slot (dump --channel 2)" \
    session --reader sim:card=invalidated.json
check_line 0 "card 0000000011223344  revision 3  AID 315449432E49434131  startup 0A3C2405141001  invalidated" \
    dump --reader sim:card=invalidated.json --channel 2 --image invalidated-dump.json
cmp -s invalidated.json invalidated-dump.json ||
    fail "dump --image of invalidated.json: not the same" "$(diff invalidated.json invalidated-dump.json)"
# Access "pin" (FCP access byte 20): told and kept in the image. A card with
# a PIN gives no image: a card does not give its PIN.
sed -e '101s/"session:1,2"/"pin"/' "$cards/revision3.json" >access-pin.json
check_line 0 "\`-- EF 2050 SFI 1E linear, 1 record of 29 bytes  read always, update pin" \
    dump --reader sim:card=access-pin.json
run_tool "$work/out" "$work/err" dump --reader sim:card=access-pin.json --image access-pin-dump.json ||
    fail "dump of access-pin.json: exit $?" "$(cat "$work/err")"
cmp -s access-pin.json access-pin-dump.json ||
    fail "dump --image of access-pin.json: not the same" "$(diff access-pin.json access-pin-dump.json)"
check_line 1 "talvo-calypso: --image pin-dump.json: not written: the card has a PIN (application type bit 01), which it does not give: an image needs it" \
    dump --reader "sim:card=$cards/pin.json" --image pin-dump.json
[ ! -e "$work/pin-dump.json" ] || fail "dump --image: written for a card with a PIN" ""
# A binary file read in chunks, past offset 256 as the current file, in a
# session with key 1 (class 00 on revision 3); a simulated counter.
fixture=$(cd "$(dirname "$dump_default")" && pwd)/dump_binary.json
check_lines 0 "Card< 00 8A 01 01 04 00 00 00 00 00 
Card< 00 B0 9A 00 80 
Card< 00 B0 9A 80 80 
Card< 00 B0 01 00 2C 
Card< 00 8E 00 00 00 
|-- EF 2070 SFI 1A binary, 300 bytes  read session:1, update never
|   \`-- 0120  E0E7EEF5FC030A11181F262D
\`-- EF 2080 SFI 1B simulated counter, 1 record of 29 bytes  read always, update session, increase session:2, decrease session:3
    \`-- 0  4660" dump --reader "sim:card=$fixture" --trace stdout
run_tool "$work/out" "$work/err" dump --reader "sim:card=$fixture" --image binary-dump.json ||
    fail "dump of $fixture: exit $?" "$(cat "$work/err")"
cmp -s "$fixture" binary-dump.json ||
    fail "dump --image of $fixture: not the same" "$(diff "$fixture" binary-dump.json)"
# A file never readable: listed without contents, and no image of the card.
sed -e '32s/"always"/"never"/' "$cards/default.json" >never.json
check_lines 1 "|-- EF 2001 SFI 07 linear, 1 record of 29 bytes  read never, update session
|-- EF 2010 SFI 08 cyclic, 3 records of 29 bytes  read always, update session, append session
talvo-calypso: --image never-dump.json: not written: EF 2001 (SFI 07) cannot be read (read never): an image of the card could not be loaded back" \
    dump --reader sim:card=never.json --image never-dump.json
[ ! -e never-dump.json ] || fail "dump --image: written for a card with a file never readable" ""
cd "$here"
check_lines 1 "talvo-calypso: the card refused OPEN SECURE SESSION (key index 3): status word 6985 (conditions of use not satisfied)
transaction counter unknown: SW 6985 (conditions of use not satisfied)  keys 1: KIF 30 KVC 79  2: KIF 30 KVC 79  3: KIF 30 KVC 79" \
    dump --sim-force-sw card:94:8A:6985
check_lines 1 "talvo-calypso: the card refused the abort of the session: status word 6D00 (instruction not supported)" \
    dump --sim-force-sw card:94:8E:6D00

# dump: the failures of each part, said once; nothing printed of a card that
# could not be read to the end.
check_line 1 "talvo-calypso: card connection failed: -2010 TALVOLINK_E_NO_CARD (no card in the field or in the slot)" \
    dump --sim-remove-after 0
check_streams 1 "GET DATA (EF list) failed: -2012 TALVOLINK_E_CARD_GONE (the card left during the exchange)" \
    dump --sim-remove-after 3
check_absent 1 "DF " dump --sim-remove-after 3
check_line 2 "talvo-calypso: --key-index: not an option of dump (dump --help lists its options)" dump --key-index 1
check_line 2 "talvo-calypso: --image: 1 required FILE missing" dump --image

# Hex bytes: digits pair within a group, never across a separator; tabs
# separate; 0x wherever data bytes are hex.
check 2 "APDU 9 4B 2:01:44:1D: not an APDU in hex" apdu "9 4B 2:01:44:1D"
check_line 0 "> 00 B2 01 44 1D" apdu 0x00B201441D
check_line 0 "> 00 B2 01 44 1D" apdu "$(printf '00\tB2 01:441D')"
check 0 "Card< 94 DC 01 4C 1D 01 02 00 00 00" session --update 9:1:0x0102 --trace stdout
check 0 "Card< 94 E2 00 40 1D A1 A2 00 00 00" session --append 8:0xA1A2 --trace stdout
check 0 "checked by the SAM" session --append 8:01 --sim-sam-key "0x0011223344556677 0x8899AABBCCDDEEFF"

# The open: P1 = record << 3 | key index, P2 = SFI << 3.
check 0 "Card< 94 8A 0B 48 04" session --open-read 9:1 --trace stdout
check 0 "Card< 94 8A 09 48 04" session --open-read 9:1 --key-index 1 --trace stdout
check 0 "Card< 94 8A 03 00 04" session --trace stdout

# List options take one value each and leave the positionals alone.
check 0 "SW 6A82" apdu --sim-force-sw card:94:B2:6A82 94B201441D
check 0 "checked by the SAM" session --sim-defer=open --read 8:1
check 0 "< SW 6C21" apdu --sim-defer=open 948A0B480411223344 00C0000021
check 0 "checked by the SAM" session --sim-defer open --sim-defer close --channel bprime

# Failures: once, on standard error, with the status word behind them.
check_streams 1 "SAM challenge failed: -1030 TALVO_E_REFUSED (command refused); SAM status word 6985 (conditions of use not satisfied)" \
    session --sim-force-sw sam:94:84:6985
check_streams 1 "open secure session failed: -1033 TALVO_E_OPEN_CONDITIONS" session --sim-force-sw card:94:8A:6985
check_streams 1 "card status word 6985 (conditions of use not satisfied)" session --sim-force-sw card:94:8A:6985
check_streams 1 "SAM check of the card signature failed: -1035 TALVO_E_SECURITY" session --sim-wrong-signature
check 1 "close secure session failed: -1030 TALVO_E_REFUSED (command refused); card status word 6988 (incorrect secure messaging data)" session --append 8:01 \
    --sim-sam-key 0F0E0D0C0B0A09080706050403020100
check 1 "TALVOLINK_E_CARD_GONE" session --read 8:1 --read 8:2 --sim-remove-after 1

# A card image through the reader's name: the simulated reader as "sim" is
# (reset, the card placed for the channel, its faults), the image loaded at
# the open; a malformed one named with the field and why.
cards=$(cd "$(dirname "$0")/.." && pwd)/docs/cards
check 0 "00 00 00 00 C4 7E 15 A9" serial --reader "sim:card=$cards/default.json" --channel bprime
check_line 0 "00 00 00 00 11 22 33 44" serial --reader "sim:card=$cards/revision3.json"
check_line 0 "00 00 00 00 51 A2 B3 C4" serial --reader "sim:card=$cards/revision2.json" --channel bprime
check_streams 1 "SAM check of the card signature failed: -1035 TALVO_E_SECURITY" \
    session --reader "sim:card=$cards/default.json" --sim-wrong-signature
printf '{"revision": 4}' >"$work/bad.json"
check_line 1 "talvo-calypso: opening the reader failed: -2033 TALVOLINK_E_FILE_MALFORMED (the file is malformed); card image $work/bad.json: revision: must be 1 to 3" \
    serial --reader "sim:card=$work/bad.json"
check_line 1 "talvo-calypso: opening the reader failed: -2032 TALVOLINK_E_FILE_UNREADABLE (the file cannot be read); card image $work/none.json: cannot be read: No such file or directory" \
    serial --reader "sim:card=$work/none.json"

# save=OUT: the card as the command left it is written when the reader
# closes, the image it came from untouched; the next command starts from it.
# A reload of 500 is exactly +500 on the saved card, a debit of 300 -300,
# each in the card's logs too.
check_line 0 "6. Reloaded 500: balance 1000 -> 1500, SV signature B3 9C F7 checked by the SAM" \
    reload 500 --reader "sim:card=$cards/stored-value.json;save=$work/kept.json"
check_line 0 "2. Stored value: balance 1500, SV transaction number 1, load key KVC 79, debit key KVC 79" \
    sv --reader "sim:card=$work/kept.json"
check_line 0 "   1: date 0000, time 0000, amount +500, balance 1500, KVC 79, SAM 12345678, SAM transaction number 1, SV transaction number 1" \
    sv --reader "sim:card=$work/kept.json"
check_line 0 "6. Debited 300: balance 1500 -> 1200, SV signature EA 67 1E checked by the SAM" \
    debit 300 --reader "sim:card=$work/kept.json;save=$work/kept.json"
check_line 0 "2. Stored value: balance 1200, SV transaction number 2, load key KVC 79, debit key KVC 79" \
    sv --reader "sim:card=$work/kept.json"
check_line 0 "   1: date 0000, time 0000, amount -300, balance 1200, KVC 79, SAM 12345678, SAM transaction number 1, SV transaction number 2" \
    sv --reader "sim:card=$work/kept.json"
check_line 0 "2. Stored value: balance 1000, SV transaction number 0, load key KVC 79, debit key KVC 79" \
    sv --reader "sim:card=$cards/stored-value.json"
# A save that fails is said at the close, exit 1; the file stays as it was
# and no temporary file is left: a directory that is not there, and (as a
# user root's privileges do not hide) one that is read-only.
check_line 1 "talvo-calypso: closing the reader failed: -2034 TALVOLINK_E_FILE_UNWRITABLE (the file cannot be written); card image $work/none/kept.json: cannot be written: No such file or directory" \
    reload 500 --reader "sim:card=$work/kept.json;save=$work/none/kept.json"
if [ -z "$emulator" ]; then
    mkdir "$work/ro"
    cp "$work/kept.json" "$work/ro/kept.json"
    chmod 555 "$work/ro"
    chmod 755 "$work"
    as_user=
    [ "$(id -u)" -ne 0 ] || as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
    emulator=$as_user
    check_line 1 "talvo-calypso: closing the reader failed: -2034 TALVOLINK_E_FILE_UNWRITABLE (the file cannot be written); card image $work/ro/kept.json: cannot be written: Permission denied" \
        reload 500 --reader "sim:card=$work/ro/kept.json;save=$work/ro/kept.json"
    emulator=
    cmp -s "$work/kept.json" "$work/ro/kept.json" || fail "a read-only save" "the image changed"
    [ "$(ls -A "$work/ro")" = "kept.json" ] || fail "a read-only save" "left: $(ls -A "$work/ro")"
    chmod 755 "$work/ro"
fi
check 1 "-2014 TALVOLINK_E_MUTE" serial --sim-fail-call 2:-2014
check 1 "-2014 TALVOLINK_E_MUTE" serial --sim-fail-call 2:TALVOLINK_E_MUTE
check 1 "TALVOLINK_E_UNKNOWN_READER" serial --reader nowhere
check 1 "TALVOLINK_E_NO_CARD" session --sam-slot 3
# readers asks the backend named (pcsc by default); one that cannot list
# says so.
check_line 1 "talvo-calypso: listing the sim readers failed: -2002 TALVOLINK_E_NOT_SUPPORTED (not supported by this reader)" \
    readers sim
check_line 1 "talvo-calypso: listing the nowhere readers failed: -2003 TALVOLINK_E_UNKNOWN_READER (no reader of that name)" \
    readers nowhere
# A failure the driver has no detail for is told with its status alone.
check_line 1 "talvo-calypso: opening the reader failed: -2003 TALVOLINK_E_UNKNOWN_READER (no reader of that name)" \
    serial --reader nowhere

# A card command the card refuses is told as refused; the steps are
# numbered as they happen.
check_lines 1 "6. Append to file 09 refused: SW 6981 (command incompatible with the file structure)
   stopped before the close: the card drops the session's changes
7. Card released, SAM powered down
talvo-calypso: the card refused the append to file 09: status word 6981 (command incompatible with the file structure)" \
    session --append 9:01
check_lines 1 "6. Update of record 9 of file 09 refused: SW 6A83 (record not found)
7. Card released, SAM powered down" session --update 9:9:01
check_lines 1 "7. Read of record 1 of file 1E refused: SW 6A82 (file not found)
8. Card released, SAM powered down" session --read 8:1 --read 1E:1
check_lines 0 "7. Record 2 of file 09 updated: SW 9000 (success)
8. Record appended to file 08: SW 9000 (success)
10. Card released, SAM powered down" session --read 8:1 --update 9:2:AABB --append 8:0102
check 0 "9. Session closed: SAM signature" session --read 8:1 --update 9:2:AABB --append 8:0102

# The SAM's key: unless --key-id or --key-version names one, the card's own
# KIF and KVC for the key index, from its DF (SELECT FILE, before the open).
# A key the card or the SAM refuses: which key the card used, and the
# options that name another.
rev3="sim:card=$cards/revision3.json"
check_lines 0 "Card< 94 A4 09 00 02 00 00 00 
5. SAM digest started with the open answer (key 21, version 79: the card's key index 1)
7. Session closed: SAM signature 2F 27 4C 72, card signature C5 DF FD 5A, checked by the SAM, ratified" \
    session --reader "$rev3" --key-index 1 --update 7:1:01 --trace stdout
check_lines 1 "talvo-calypso: close secure session failed: -1030 TALVO_E_REFUSED (command refused); card status word 6988 (incorrect secure messaging data)
talvo-calypso: the card opened the session with its key index 1, KIF 21 KVC 79; the SAM used its key 30, version 79: --key-id 21 --key-version 79 name the card's (or leave both out), --key-index another of its keys" \
    session --reader "$rev3" --key-index 1 --key-id 30 --update 7:1:01
check_lines 1 "talvo-calypso: SAM digest init failed: -1022 TALVO_E_NOT_SUPPORTED (function not supported, or record not found); SAM status word 6A83 (record not found)
talvo-calypso: the card opened the session with its key index 2, KIF 27 KVC 79; the SAM used its key 55, version 79: --key-id 27 --key-version 79 name the card's (or leave both out), --key-index another of its keys" \
    session --reader "$rev3" --key-index 2 --key-id 55
check_line 1 "talvo-calypso: the card opened the session with its key index 3, KIF 30 KVC 79, and the SAM's key 30, version 79 is not the same key: --key-id and --key-version name another SAM key, --key-index another of the card's keys" \
    session --append 8:01 --sim-sam-key 0F0E0D0C0B0A09080706050403020100
check 0 "Debited 120: balance 1000 -> 880" debit 120 --in-session --key-index 2 --reader "sim:card=$cards/stored-value.json"
check 0 "Demo complete: every step succeeded." demo --key-index 1 --reader "$rev3"
cd "$work"
echo "94 DC 01 3C 01 07" >key1.apdu
check_lines 0 "5. SAM digest started with the open answer (key 21, version 79: the card's key index 1)
6. Session closed: SAM signature 84 B4 D4 55, card signature DD 6D B7 7A, checked by the SAM, ratified" \
    script --session --key-index 1 --reader "$rev3" key1.apdu
cd "$here"

# Records of another size: read as long as the card gives them (Le 00); in a
# session, read and written as long as the card's EF list says, an update
# filled with zeros to its record.
sed -e '92s/"1E"/"1A"/' -e '95s/29/10/' \
    -e '97s/.*/        "01010202000000000000",\n        "0A0B0C0D0E0F10111213"/' \
    "$cards/revision3.json" >"$work/short.json"
short="sim:card=$work/short.json"
check_lines 0 "Card< 94 B2 01 D4 00 
01 01 02 02 00 00 00 00 00 00  SW 9000 (success)" read 1A 1 --reader "$short" --trace stdout
check_lines 0 "Card< 94 CA 00 C0 00 
Card< 94 DC 01 D4 0A 01 02 00 00 00 00 00 00 00 00 
Card< 94 B2 02 D4 0A 
6. Record 1 of file 1A updated: SW 9000 (success)
7. Record 2 of file 1A read: SW 9000 (success), 0A 0B 0C 0D 0E 0F 10 11 12 13
8. Record 1 of file 1A read: SW 9000 (success), 01 02 00 00 00 00 00 00 00 00
9. Session closed: SAM signature 6D 8A 65 36, card signature 7B 13 24 35, checked by the SAM, ratified" \
    session --reader "$short" --key-index 2 --update 1A:1:0102 --read 1A:2 --read 1A:1 --trace stdout
check_line 1 "talvo-calypso: file 1A has records of 10 bytes: 11 bytes given to update" \
    session --reader "$short" --key-index 2 --update 1A:1:0102030405060708090A0B
check 0 "Card< 94 DC 01 4C 1D 01 02 00" session --update 9:1:0102 --trace stdout
check 2 "too long (251 bytes, at most 250)" \
    session --update "9:1:$(printf '%0502d' 0)"

# Every record of a file: until the card has no more.
check_lines 0 "1: 01 01 02 02 00 00 00 00 00 00  SW 9000 (success)
2: 0A 0B 0C 0D 0E 0F 10 11 12 13  SW 9000 (success)" read 1A all --reader "$short"
check_lines 0 "3: 08 03 85 86 87 88 89 8A 8B 8C 8D 8E 8F 90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F  SW 9000 (success)" read 8 all
check_absent 0 "4:" read 8 all
check_line 1 "talvo-calypso: the card refused the read: status word 6A82 (file not found)" read 1B all

# Counters in a session: the new value is the card's (at once on revision 3,
# with the close before), and it is the old value less or plus the amount,
# as the card's record holds it after.
check_lines 0 "6. Record 1 of file 19 read: SW 9000 (success), 00 00 14 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
Card< 94 30 01 C8 03 00 00 05 00 
7. Counter 1 of file 19 decreased by 5: new value 15
8. Record 1 of file 19 read: SW 9000 (success), 00 00 0F 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" \
    session --reader "$rev3" --read 19:1 --decrease 19:1:5 --read 19:1 --trace stdout
check_lines 0 "Card< 94 32 02 C8 03 00 01 00 00 
6. Counter 2 of file 19 increased by 256: new value 257
7. Record 1 of file 19 read: SW 9000 (success), 00 00 14 00 01 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" \
    session --reader "$rev3" --key-index 2 --increase 19:2:256 --read 19:1 --trace stdout
check_lines 0 "6. Record 1 of file 19 read: SW 9000 (success), 19 01 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB 00 00
Card< 94 30 01 C8 03 00 00 05 
7. Counter 1 of file 19: decrease by 5 sent, SW 6200 (no information given (a Calypso card: the answer comes with the close)): its new value comes with the close
8. Record 1 of file 19 read: SW 9000 (success), 19 01 8E 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB 00 00
10. Counter 1 of file 19 decreased by 5: new value 1638798, given with the close" \
    session --read 19:1 --decrease 19:1:5 --read 19:1 --trace stdout
[ $((0x190193 - 5)) -eq 1638798 ] && [ $((0x19018E)) -eq 1638798 ] ||
    fail "session --decrease: the counter's values do not add up" ""
check_lines 1 "6. Decrease of counter 3 of file 19 refused: SW 6A80 (incorrect data)
   stopped before the close: the card drops the session's changes
talvo-calypso: the card refused the decrease of counter 3 of file 19: status word 6A80 (incorrect data)" \
    session --reader "$rev3" --decrease 19:3:1
check 2 "--increase 19:1: expected SFI:COUNTER:AMOUNT" session --increase 19:1
check 2 "--decrease 19:1:16777216: amount in decimal, 0 to 16777215" session --decrease 19:1:16777216

# The driver calls, numbered, and a failing call the library goes past.
check 0 "driver call 1: TALVO_SetConfig" serial --verbose
check 0 "driver call 1 (TALVO_SetConfig) failed and the command still succeeded" serial --sim-fail-call 1:-2014
check 0 "none failed" serial --sim-fail-call 500:-2014

# Trace targets: warnings, exit code unchanged, and the trace's last line
# ended before the tool's output.
check 0 "cannot be opened for appending" serial --trace "$work/none/t.log"
check 0 "a target beginning with CON goes to standard output" serial --trace CONTRACTS.log
check 0 "a target beginning with ERR goes to standard error" serial --trace ERRLOG.txt
check_line 0 "00 00 00 00 C4 7E 15 A9" serial --trace stdout
check_line 0 "00 00 00 00 C4 7E 15 A9" serial --trace stderr

# Usage errors: exit 2, nothing sent.
check 2 "argument 1 is empty" "" -x
check 2 "argument 1 is empty" "" --reader sim
check 2 "argument 3 is empty" session --open-read ""
check 2 "no bytes: record data has at least one" session --append 8:
check 2 "expected SFI:RECORD" session --read 8
check 2 "SFI in hex, 1 to 1E" read 1F 1
check 2 "not an APDU in hex" apdu 94B2Z
check 2 "too long (300 bytes, at most 261)" apdu "$(printf '%0600d' 0)"
check 0 "SW 6700 (wrong length)" apdu "94B2013C$(printf '%0514d' 0)"
check 2 "--channel usb: tcl, bprime or a contact slot number" serial --channel usb
check 2 "--sam-slot 0" session --sam-slot 0
check 2 "--sim-defer read: open or close" session --sim-defer read
check 2 "--sim-sam-key 0011: 16 bytes in hex" session --sim-sam-key 0011
check 2 "--channel: the demo on the simulated reader goes over every channel; --channel is for another reader's card" \
    demo --channel bprime
check 2 "--sim-defer: not an option of read" read --sim-defer open 8 1
check 2 "--key-id: not an option of serial" serial --key-id 30
check 2 "this command does not use the SAM" apdu --sim-force-sw sam:94:84:6985 94B201441D
check 2 "a fault of the simulated reader" serial --reader other --sim-remove-after 1
check 2 "The following argument was not expected" serial extra
check 2 "A subcommand is required" --channel tcl

# A mistyped command is named, with the nearest command; the parser's own
# messages carry the tool's name like every other.
check_line 2 "talvo-calypso: sreial: not a command; the nearest is serial" sreial
check_line 2 "talvo-calypso: sesion: not a command; the nearest is session" --channel 2 sesion --read 8:1
check_line 2 "talvo-calypso: xyzzy: not a command; the commands are demo, serial, readers, apdu, read, session, script, dump, sv, reload, debit, pin, watch" \
    xyzzy
check_line 2 "talvo-calypso: The following argument was not expected: extra" serial extra
check_line 2 "talvo-calypso: --reader: 1 required NAME missing" serial --reader
check_line 2 "talvo-calypso: A subcommand is required" --channel tcl

# A command's help lists the global options it takes, and no other.
check_line 0 "readers takes no global option." readers --help
check_line 0 "  BACKEND NAME=pcsc           Driver backend whose readers to list" readers --help
check_line 2 "talvo-calypso: --trace: not an option of readers (readers --help lists its options)" readers --trace stdout
check_absent 0 "--sam-slot" serial --help
check 0 "--sam-slot N=1" session --help
check_line 0 "  --verbose                   List the driver calls, numbered, on standard error" --help

# Standard output lost: exit 1, said once on standard error.
if ! $on_windows; then
    check_lost full 1 "talvo-calypso: standard output: cannot be written (No space left on device)" serial
    check_lost closed 1 "talvo-calypso: standard output: cannot be written (Bad file descriptor)" serial
    check_lost full 1 "talvo-calypso: standard output: cannot be written (No space left on device)" \
        session --read 8:1 --read 8:2
    check_lost full 1 "talvo-calypso: standard output: cannot be written (No space left on device)" --help
    check_lost closed 1 "talvo-calypso: standard output: cannot be written (Bad file descriptor)" --version
fi

# The man page, generated from the help (not in a cross-build).
man_page=$(dirname "$tool")/talvo-calypso.1
if ! $on_windows; then
    for text in '.SH COMMANDS' '.SS "session"' '.SS "dump"' '  \-\-open\-read SFI:RECORD      SFI:RECORD read by the open command' \
        'It takes no global option.'; do
        grep -qxF -- "$text" "$man_page" 2>/dev/null || fail "man page $man_page: no line: $text" ""
    done
fi

# Help and version.
check 0 "talvo-calypso 0.1.0" --version
check 0 "--sim-fail-call N:STATUS" session --help
check 0 "Exit codes: 0 success; 1 a card, SAM or reader failure; 2 a usage error." apdu --help

# Scripts: from a file or standard input, in a session or not. Named
# relative to the work directory: a Windows build takes an argument that
# begins with '/' for an option.
cd "$work"
cat >"$work/session.apdu" <<'END'
# the event log's newest record, then a new one, in a secure session
94 B2 01 44 1D
94 E2 00 40 1D 77 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
94 B2 01 44 1D   # the new record, seen inside the session
END
check 0 "< 77 00 00" script --session session.apdu
check 0 "checked by the SAM" script --session --open-read 9:1 session.apdu
printf '94B201441D\nsam: 94 84 00 00 04\n94B2015C1D\n94B2013C1D\n' >"$work/stops.apdu"
check 1 "line 3: unexpected status word 6A82 (file not found); the script stops here" script stops.apdu
check 1 "< 07 01 73 74" script --keep-going stops.apdu
printf 'sam: 94 84 00 00 04\n' >"$work/sam.apdu"
input="$work/sam.apdu"
check 0 "sam< " script -
input=/dev/null
printf '94B201441D\n94 B2 0\n' >"$work/bad.apdu"
check 2 "line 2: not an APDU in hex: 94 B2 0" script bad.apdu
: >empty.apdu
check 2 "no APDU in the script" script empty.apdu
check 2 "cannot be read" script missing.apdu
check 0 "6. Session closed: SAM signature" script --session session.apdu
check_line 0 "7. Card released, SAM powered down" script --session session.apdu

# A read error is a usage error with its reason.
if $on_windows; then
    check 2 "talvo-calypso: script .: cannot be read (" script .
else
    check_line 2 "talvo-calypso: script .: cannot be read (Is a directory)" script .
    input=.
    check_line 2 "talvo-calypso: script -: cannot be read (Is a directory)" script -
    input=/dev/null
fi

# Standard input is read as bytes: on Windows a Ctrl-Z byte does not end it.
printf '# a Ctrl-Z byte \032 ends a text-mode read on Windows\n94B201441D\n' >"$work/ctrlz.apdu"
input="$work/ctrlz.apdu"
check_line 0 "> 94 B2 01 44 1D" script -
input=/dev/null

# The offending bytes of an input are shown escaped, a NUL too.
printf '94B2\0001441D\n' >zero.apdu
check_line 2 'talvo-calypso: script zero.apdu: line 1: not an APDU in hex: 94B2\x001441D' script zero.apdu
printf '94B2\033[2J\n' >escape.apdu
check_line 2 'talvo-calypso: script escape.apdu: line 1: not an APDU in hex: 94B2\x1B[2J' script escape.apdu
check 2 "--open-read: only with script --session" script --open-read 9:1 session.apdu

# Stored value and PIN on the default card, which has neither: the card's
# 6D00 told with what it means, each command's usage errors.
check_lines 1 "2. SV GET (for a reload) refused: SW 6D00 (instruction not supported)
talvo-calypso: SV GET (for a reload) refused: status word 6D00 (instruction not supported): the card has no stored value" sv
check_line 1 "4. SV GET (for a reload) refused: SW 6D00 (instruction not supported)" reload 500
check_line 1 "4. SV GET (for a debit) refused: SW 6D00 (instruction not supported)" debit 120
check_lines 1 "6. SV GET (for a debit) refused: SW 6D00 (instruction not supported)
   stopped before the close: the card drops the session's changes" debit 120 --in-session
check_line 1 "talvo-calypso: the card refused VERIFY PIN (status): status word 6D00 (instruction not supported): the card has no PIN" pin status
check_line 1 "2. VERIFY PIN refused: SW 6D00 (instruction not supported)" pin verify 1234
check_line 2 "talvo-calypso: AMOUNT 0: an amount in decimal, 1 to 8388607" reload 0
check_line 2 "talvo-calypso: AMOUNT 8388608: an amount in decimal, 1 to 8388607" reload 8388608
check_line 2 "talvo-calypso: AMOUNT -5: an amount in decimal, 1 to 32767" debit -- -5
check_line 2 "talvo-calypso: AMOUNT 32768: an amount in decimal, 1 to 32767" debit 32768
check_line 2 "talvo-calypso: AMOUNT 1x: an amount in decimal, 1 to 32767" debit 1x
check_line 2 "talvo-calypso: --sv-debit 0: an amount in decimal, 1 to 32767" session --sv-debit 0
check_line 2 "talvo-calypso: --key-index: only with debit --in-session" debit 5 --key-index 2
check_line 2 "talvo-calypso: --key-index: not an option of reload (reload --help lists its options)" reload 5 --key-index 2
check_line 2 "talvo-calypso: --sim-defer: not an option of reload (reload --help lists its options)" reload 5 --sim-defer open
check_line 2 "talvo-calypso: --sam-slot: not an option of sv (sv --help lists its options)" sv --sam-slot 1
check_line 2 "talvo-calypso: pin open: verify, change or status" pin open
check_line 2 "talvo-calypso: pin status: takes no PIN and no --ciphered" pin status 1234
check_line 2 "talvo-calypso: --current: only with pin change" pin verify 1234 --current 0000
check_line 2 "talvo-calypso: --current: not with --ciphered (the SAM needs no current PIN)" pin change 1234 --current 0000 --ciphered
check_line 2 "talvo-calypso: --sam-slot: only with pin --ciphered" pin verify 1234 --sam-slot 1
check_line 2 "talvo-calypso: --key-index: not an option of pin (pin --help lists its options)" pin verify 1234 --key-index 1
# A PIN is never shown back, nor traced.
check_line 2 "talvo-calypso: PIN: 4 characters, not 5" pin verify 12345
check_line 2 "talvo-calypso: --current: 4 characters, not 3" pin change 1234 --current 123
check_line 2 "talvo-calypso: --pin: 4 characters, not 2" session --pin 12
check_line 2 "talvo-calypso: PIN: printable ASCII characters only" pin verify "$(printf '12\t4')"
check_line 2 "talvo-calypso: --trace: not with a PIN (the trace would show it in clear)" pin verify 1234 --trace stdout
check_line 2 "talvo-calypso: --trace: not with a PIN (the trace would show it in clear)" session --pin 1234 --trace stdout
check_line 1 "talvo-calypso: the card refused VERIFY PIN (status): status word 6D00 (instruction not supported): the card has no PIN" pin status --trace "$work/pin.log"
# Not given: read from standard input when it is not a terminal.
printf '1234\n' >"$work/pin.txt"
input="$work/pin.txt"
check_line 1 "2. VERIFY PIN refused: SW 6D00 (instruction not supported)" pin verify
check_absent 1 "1234" pin verify
input=/dev/null
check_line 2 "talvo-calypso: PIN: none given (end of input)" pin verify
check_line 2 "talvo-calypso: NEW: none given (end of input)" pin change --ciphered
check_line 2 "talvo-calypso: --current: none given (end of input)" pin change 1234

# The PIN on a card that has one (PIN 1234 as ASCII): its status, a right
# and a wrong PIN with the attempts left, down to blocked; plain and
# ciphered; the exact commands.
cp "$cards/pin.json" pin.json
sed -e 's/"attempts": 3/"attempts": 2/' pin.json >pin2.json
sed -e 's/"attempts": 3/"attempts": 1/' pin.json >pin1.json
sed -e 's/"attempts": 3/"attempts": 0/' pin.json >pin0.json
check_line 0 "2. PIN status: 3 attempts left (SW 9000 (success))" pin status --reader sim:card=pin.json
check_line 0 "2. PIN status: 1 attempt left (SW 63C1 (verification failed: the last digit gives the attempts left))" \
    pin status --reader sim:card=pin1.json
check_line 0 "2. PIN status: the PIN is blocked (SW 6983 (authentication method blocked))" \
    pin status --reader sim:card=pin0.json
check_lines 0 "1. Card connected, serial number 00 00 00 00 55 66 77 88
2. PIN verified (plain): correct" pin verify 1234 --reader sim:card=pin.json
check_lines 1 "2. PIN refused (plain): SW 63C2 (verification failed: the last digit gives the attempts left), 2 attempts left
talvo-calypso: the card refused the PIN: status word 63C2 (verification failed: the last digit gives the attempts left): 2 attempts left" \
    pin verify 0000 --reader sim:card=pin.json
check_line 1 "2. PIN refused (plain): SW 63C1 (verification failed: the last digit gives the attempts left), 1 attempt left" \
    pin verify 0000 --reader sim:card=pin2.json
check_line 1 "2. PIN refused (plain): SW 6983 (authentication method blocked), the PIN is blocked" \
    pin verify 0000 --reader sim:card=pin1.json
check_line 1 "2. PIN refused (plain): SW 6983 (authentication method blocked), the PIN is blocked" \
    pin verify 1234 --reader sim:card=pin0.json
check_line 0 "2. PIN verified (plain): correct" pin verify 1234 --reader sim:card=pin2.json
check_lines 0 "1. SAM powered up, answer to reset 3B 3F 96 00 80 5A 00 80 C1 20 00 00 12 34 56 78 82 90 00
2. Card connected, serial number 00 00 00 00 55 66 77 88
3. SAM diversified with the serial number
4. Card challenge AF 12 E2 EE A0 5A 3F 87 given to the SAM
5. PIN ciphered by the SAM with the card's key index 3 (KIF 30, KVC 79)
6. PIN verified (ciphered): correct
7. Card released, SAM powered down" pin verify 1234 --ciphered --reader sim:card=pin.json
check_line 1 "6. PIN refused (ciphered): SW 63C2 (verification failed: the last digit gives the attempts left), 2 attempts left" \
    pin verify 9999 --ciphered --reader sim:card=pin.json
check_lines 0 "2. PIN verified (plain): correct
3. PIN changed (plain)" pin change 4321 --current 1234 --reader sim:card=pin.json
check_line 1 "2. PIN refused (plain): SW 63C2 (verification failed: the last digit gives the attempts left), 2 attempts left" \
    pin change 4321 --current 4321 --reader sim:card=pin.json
check_lines 0 "5. PIN ciphered by the SAM with the card's key index 1 (KIF 21, KVC 79)
6. PIN changed (ciphered)" pin change 4321 --ciphered --reader sim:card=pin.json
check_line 1 "6. CHANGE PIN refused: SW 6983 (authentication method blocked)" \
    pin change 4321 --ciphered --reader sim:card=pin0.json

# Stored value on docs/cards/stored-value.json (revision 3, class 00) and
# stored-value-rev2.json (class FA): the balance and the logs; a reload and
# a debit outside a session, a debit in a session run by hand; the exact
# commands to the card and the SAM.
cp "$cards/stored-value.json" sv.json
cp "$cards/stored-value-rev2.json" sv2.json
check_lines 0 "1. Card connected, serial number 00 00 00 00 55 66 77 88
2. Stored value: balance 1000, SV transaction number 0, load key KVC 79, debit key KVC 79
3. Reload log (SFI 14), 1 record:
   1: empty
4. Debit log (SFI 15), 3 records:
   3: empty" sv --reader sim:card=sv.json
reload_entry=12340079000005DC0001F4045612345678000001000100000000000000
debit_entry=FF88123404577912345678000002000564000200000000000000000000
sed -e "115s/\"0\{58\}\"/\"$reload_entry\"/" -e "129s/\"0\{58\}\"/\"$debit_entry\",/" sv.json | sed -e '129s/,,/,/' >svlogs.json
check_lines 0 "   1: date 1234, time 0456, amount +500, balance 1500, KVC 79, SAM 12345678, SAM transaction number 1, SV transaction number 1
   1: date 1234, time 0457, amount -120, balance 1380, KVC 79, SAM 12345678, SAM transaction number 2, SV transaction number 2
   2: empty" sv --reader sim:card=svlogs.json
check_lines 0 "1. SAM powered up, answer to reset 3B 3F 96 00 80 5A 00 80 C1 20 00 00 12 34 56 78 82 90 00
2. Card connected, serial number 00 00 00 00 55 66 77 88
3. SAM diversified with the serial number
4. Stored value: balance 1000, SV transaction number 0
5. SV reload prepared by the SAM: SAM transaction number 1
6. Reloaded 500: balance 1000 -> 1500, SV signature B3 9C F7 checked by the SAM
7. Card released, SAM powered down" reload 500 --reader sim:card=sv.json
check_lines 0 "Card< 00 7C 00 07 21 
SAM < 94 56 01 FF 36 7C 00 07 21 79 00 00 00 00 00 AF 12 00 03 E8 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00 B8 00 00 17 00 00 00 00 79 00 00 01 F4 00 00 
Card< 00 B8 8E 51 17 F8 00 00 00 79 00 00 01 F4 00 00 12 34 56 78 00 00 01 1C 03 1C 54 C6 03 
SAM < 94 58 00 00 03 B3 9C F7 " reload 500 --reader sim:card=sv.json --trace stdout
check_lines 0 "4. Stored value: balance 1000, SV transaction number 0
5. SV debit prepared by the SAM: SAM transaction number 1
6. Debited 120: balance 1000 -> 880, SV signature 1B AE 29 checked by the SAM" debit 120 --reader sim:card=sv.json
check_lines 0 "Card< FA 7C 00 09 1E 
Card< FA BA 8E 51 14 F8 FF 88 00 00 00 00 79 12 34 56 78 00 00 01 60 42 3A 32 E9 03 " \
    debit 120 --reader sim:card=sv2.json --trace stdout
check_lines 1 "4. Stored value: balance 1000, SV transaction number 0
5. Card released, SAM powered down
talvo-calypso: a debit of 2001 would take the balance 1000 below zero: nothing debited" debit 2001 --reader sim:card=sv.json
check_absent 1 "SV PREPARE" debit 1001 --reader sim:card=sv.json
check_lines 1 "6. SV signature BC 8F 70 refused by the SAM: SW 6988 (incorrect secure messaging data)
talvo-calypso: the SAM refused the card's SV signature: status word 6988 (incorrect secure messaging data)" \
    debit 5 --reader sim:card=sv.json --sim-force-sw sam:94:58:6988
check_line 1 "5. SV PREPARE LOAD refused: SW 6985 (conditions of use not satisfied)" \
    reload 5 --reader sim:card=sv.json --sim-force-sw sam:94:56:6985
check_line 1 "talvo-calypso: a reload of 8388000 would take the balance 1000 above 8388607: nothing reloaded" \
    reload 8388000 --reader sim:card=sv.json
check_lines 0 "3. SAM diversified with the serial number, SAM challenge 8E 51 F8 03
4. Secure session opened (key index 3): card challenge 0F 42 40 AF, last session ratified
5. SAM digest started with the open answer (key 30, version 79: the card's key index 3)
6. Stored value: balance 1000, SV transaction number 0
7. SV debit prepared by the SAM: SAM transaction number 1
8. SV debit of 120 sent: SW 6200 (no information given (a Calypso card: the answer comes with the close))
9. Session closed: SAM signature 54 42 C3 20, card signature 91 90 92 CB, checked by the SAM, ratified
10. Debited 120: balance 1000 -> 880, SV signature 6C B5 8A checked by the SAM
11. Card released, SAM powered down" debit 120 --in-session --reader sim:card=sv.json
# The session by hand: the open and the close (P1 80) as plain exchanges,
# SV DEBIT without Le.
check_lines 0 "Card< 94 8A 03 00 04 8E 51 F8 03 00 
Card< 00 7C 00 09 1E 
Card< 00 BA D2 38 14 09 FF 88 00 00 00 00 79 12 34 56 78 00 00 01 66 9C 79 80 F6 
Card< 94 8E 80 00 04 54 42 C3 20 00 " debit 120 --in-session --reader sim:card=sv.json --trace stdout
# The card's answers held back (6C xx) are fetched with GET RESPONSE.
check_line 0 "10. Debited 5: balance 1000 -> 995, SV signature 81 C2 25 checked by the SAM" \
    debit 5 --in-session --reader sim:card=sv.json --sim-defer open --sim-defer close
check_lines 1 "8. SV DEBIT refused: SW 6988 (incorrect secure messaging data)
   stopped before the close: the card drops the session's changes" \
    debit 5 --in-session --reader sim:card=sv.json --sim-force-sw card:00:BA:6988
check_line 1 "talvo-calypso: SAM check of the card signature failed: -1035 TALVO_E_SECURITY (security check failed); SAM status word 6988 (incorrect secure messaging data)" \
    debit 5 --in-session --reader sim:card=sv.json --sim-wrong-signature
# A whole validation paid from the purse, with the PIN first.
sed -e 's/"startup": "0A3C2605141001"/"startup": "0A3C2705141001"/' \
    -e 's/"invalidated": false,/"invalidated": false, "pin": {"code": "31323334", "attempts": 3},/' sv.json >svpin.json
check_lines 0 "3. PIN verified (plain): correct
4. SAM diversified with the serial number, SAM challenge 8E 51 F8 03
9. SV debit of 120 sent: SW 6200 (no information given (a Calypso card: the answer comes with the close))
10. Record 1 of file 08 read: SW 9000 (success), 1E 04 01 20 01 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
12. Debited 120: balance 1000 -> 880, SV signature 6C B5 8A checked by the SAM" \
    session --pin 1234 --sv-debit 120 --read 8:1 --reader sim:card=svpin.json
check_lines 1 "3. PIN refused (plain): SW 63C2 (verification failed: the last digit gives the attempts left), 2 attempts left
4. Card released, SAM powered down" session --pin 0000 --sv-debit 120 --reader sim:card=svpin.json
check_line 0 "8. Session closed: SAM signature 35 EF 0C BF, card signature C5 39 D1 6B, checked by the SAM, ratified" \
    session --pin 1234 --read 7:1 --reader sim:card=svpin.json

# watch on the simulated reader: the card of the channel, its serial
# number, until a signal (exit 0). Each case waits (20 s at most) until
# COUNT lines hold TEXT, sends SIGNAL, and compares the lines, their time
# left out, with LINES.
# watch_case SIGNAL COUNT TEXT LINES ARGS...
watch_case() {
    signal=$1
    count=$2
    text=$3
    expected=$4
    shift 4
    : >"$work/watch.out"
    $emulator "$tool" watch "$@" >"$work/watch.out" 2>"$work/watch.err" </dev/null &
    watch_pid=$!
    tries=0
    until [ "$(grep -cF -- "$text" "$work/watch.out")" -ge "$count" ]; do
        tries=$((tries + 1))
        if [ $tries -ge 400 ] || ! kill -0 "$watch_pid" 2>/dev/null; then
            kill -KILL "$watch_pid" 2>/dev/null
            break
        fi
        sleep 0.05
    done
    kill -"$signal" "$watch_pid" 2>/dev/null
    wait "$watch_pid"
    rc=$?
    lines=$(sed -e 's/^[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]\{3\}Z //' "$work/watch.out")
    if [ "$rc" -ne 0 ] || [ "$lines" != "$expected" ] || [ -s "$work/watch.err" ]; then
        fail "watch $* (SIG$signal): exit $rc (expected 0)" "expected:
$expected
got:
$(cat "$work/watch.out" "$work/watch.err")"
    fi
}
serial_default="00 00 00 00 C4 7E 15 A9"
if ! $on_windows; then
    watch_case INT 1 "card present" "reader \"sim\" found
reader \"sim\" card present serial $serial_default"
    watch_case TERM 1 "card removed" "reader \"sim\" found
reader \"sim\" card present serial $serial_default
reader \"sim\" card removed" --sim-remove-after 1
    watch_case INT 1 "card present" "reader \"sim\" found
reader \"sim\" card present serial 00 00 00 00 11 22 33 44" --reader "sim:card=$cards/revision3.json" --channel 2
    # A tap schedule: each card leaves right after the serial number is read
    # (1apdus), or after its time; the same image is the same card.
    cp "$cards/default.json" "$cards/revision3.json" "$work/"
    printf '# three taps\ndefault.json 1apdus 200ms\nrevision3.json 2s 100ms\ndefault.json 1apdus 100ms\n' >"$work/taps.txt"
    watch_case TERM 3 "card removed" "reader \"sim\" found
reader \"sim\" card present serial $serial_default
reader \"sim\" card removed
reader \"sim\" card arrived serial 00 00 00 00 11 22 33 44
reader \"sim\" card removed
reader \"sim\" card arrived serial $serial_default
reader \"sim\" card removed" --reader "sim:taps=$work/taps.txt"
    check_lost full 1 "talvo-calypso: standard output: cannot be written (No space left on device)" watch
fi
# watch names no reader of a backend that lists them, nor a channel.
check_line 2 "talvo-calypso: --reader pcsc:tcl=Virtual: watch watches every reader of pcsc; give --reader pcsc" \
    watch --reader "pcsc:tcl=Virtual"
check_line 2 "talvo-calypso: --channel: only with the simulated reader (watch watches every reader of pcsc)" \
    watch --reader pcsc --channel 2
check_line 2 "talvo-calypso: --key-index: not an option of watch (watch --help lists its options)" watch --key-index 1

# --json: one document on one line; a failure as without it, on standard
# error alone (tests/tool/json_output_test.py checks every field).
check_line 0 '{"serial":"00000000C47E15A9","application":{"aid":"315449432E494341","startup":"0A3C0405141001","revision":2,"application_type":"04"}}' \
    serial --json
check_line 0 '{"sfi":"09","records":[{"record":2,"data":"09029495969798999A9B9C9D9E9FA0A1A2A3A4A5A6A7A8A9AAABACADAE","sw":"9000"}]}' \
    read 9 2 --json
check_streams 1 "the card refused the read: status word 6A83 (record not found)" read 9 9 --json
[ -s "$work/out" ] && fail "read 9 9 --json: standard output not empty" "$(cat "$work/out")"

[ "$failures" -eq 0 ] && echo "all tool cases passed"
exit "$failures"
