#!/bin/sh
# Card images through a real pcscd: talvosim-vpcd serves a card loaded from
# an image, the tool dumps it back into an image (which must equal the one
# loaded) and runs a session on it (run under with_pcscd.sh).
#   card_image_pcsc_test.sh TOOL TALVOSIM_VPCD IMAGE...
set -u
tool=$1
server=$2
shift 2
roles='pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01'
work=$(mktemp -d)
pid=
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

stop_server() {
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
    tries=0
    until [ "$("$tool" readers 2>/dev/null | grep -c 'no card')" -eq 2 ]; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || { echo "FAIL: the cards did not leave"; exit 1; }
        sleep 0.05
    done
}
trap 'stop_server; rm -rf "$work"' EXIT

# Serves the card of an image and waits until pcscd sees both cards.
serve() {
    "$server" --card "$1" 2>"$work/server.err" &
    pid=$!
    tries=0
    until [ "$("$tool" readers 2>/dev/null | grep -c 'card present')" -eq 2 ]; do
        tries=$((tries + 1))
        if [ $tries -ge 100 ]; then
            echo "FAIL: the cards of $1 did not come up"
            cat "$work/server.err"
            exit 1
        fi
        sleep 0.05
    done
}

for image in "$@"; do
    name=$(basename "$image")
    serve "$image"
    if ! "$tool" --reader "$roles" dump --image "$work/$name" >"$work/dump.txt" 2>&1; then
        fail "dump --image of $name"
        cat "$work/dump.txt"
    elif ! diff -u "$image" "$work/$name"; then
        fail "the image dumped through pcscd differs from $name"
    fi
    stop_server
done

# A session on the card of the last image, then its event read back.
serve "$image"
output=$("$tool" --reader "$roles" session --open-read 7:1 --read 8:1 --append 8:A1A2A3 2>&1)
if ! printf '%s\n' "$output" | grep -qxF "8. Record appended to file 08: SW 9000 (success)"; then
    fail "session on the card of $(basename "$image")"
    printf '%s\n' "$output"
fi
output=$("$tool" --reader "$roles" read 8 1 2>&1)
expected="A1 A2 A3 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  SW 9000 (success)"
if ! printf '%s\n' "$output" | grep -qxF "$expected"; then
    fail "the appended event read back"
    printf '%s\n' "$output"
fi
stop_server

# A malformed image: the server refuses to start, naming the field.
printf '{"revision": 4}\n' >"$work/bad.json"
if "$server" --card "$work/bad.json" >"$work/bad.txt" 2>&1; then
    fail "talvosim-vpcd --card with a malformed image started"
elif ! grep -q "revision" "$work/bad.txt"; then
    fail "talvosim-vpcd --card with a malformed image: the message names no field"
    cat "$work/bad.txt"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "card images on PC/SC: all passed"
