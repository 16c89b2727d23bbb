#!/bin/sh
# Runs the command-line tool on the simulated reader: each case checks the
# exit code and a line of the output. TALVO_EMULATOR, when set, runs the
# tool (Wine for a Windows build).
set -u
tool=$1
emulator=${TALVO_EMULATOR:-}
failures=0

check() {
    expected_rc=$1
    expected_text=$2
    shift 2
    output=$($emulator "$tool" "$@" 2>&1)
    rc=$?
    if [ "$rc" -ne "$expected_rc" ]; then
        echo "FAIL: talvo-calypso $*: exit $rc, expected $expected_rc"
        echo "$output"
        failures=$((failures + 1))
    elif ! printf '%s\n' "$output" | grep -qF -- "$expected_text"; then
        echo "FAIL: talvo-calypso $*: no line with: $expected_text"
        echo "$output"
        failures=$((failures + 1))
    fi
}

check 0 "the event was not appended" demo
check 0 "00 00 00 00 C4 7E 15 A9" serial --channel bprime
check 0 "SW 6A82" apdu 94B2015C1D --channel 2
check 0 "09 01 93 94" read 9 1
check 0 "checked by the SAM" session --open-read 9:1 --read 8:1 --append 8:0102 --update 9:2:AABB
check 1 "-1035 TALVO_E_SECURITY (security check failed)" session --append 8:01 \
    --sim-sam-key 0F0E0D0C0B0A09080706050403020100
check 1 "-1035 TALVO_E_SECURITY" session --sim-wrong-signature
check 0 "checked by the SAM" session --sim-defer open --sim-defer close --channel bprime
check 1 "TALVOLINK_E_CARD_GONE" session --read 8:1 --read 8:2 --sim-remove-after 1
check 1 "-1030 TALVO_E_REFUSED" session --sim-force-sw sam:94:84:6985
check 1 "-2014 TALVOLINK_E_MUTE" serial --sim-fail-call 2:-2014
check 1 "TALVOLINK_E_UNKNOWN_READER" serial --reader nowhere
check 2 "expected SFI:RECORD" session --read 8
check 2 "not an APDU in hex" apdu 94B2Z
check 1 "TALVOLINK_E_NO_CARD" session --sam-slot 3

[ "$failures" -eq 0 ] && echo "all tool cases passed"
exit "$failures"
