#!/bin/sh
# talvosim-vpcd --card: an image it cannot use stops it at once, with
# the field and why.
#   vpcd_card_image_test.sh TALVOSIM_VPCD CARDS_DIR
set -eu
vpcd=$1
cards=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect WHAT EXPECTED_STDERR ARGS...: exit status 1 and exactly that message.
expect() {
    what=$1
    expected=$2
    shift 2
    status=0
    "$vpcd" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    if [ "$status" -ne 1 ] || [ "$(cat "$work/err")" != "$expected" ] || [ -s "$work/out" ]; then
        echo "FAIL: $what: exit $status, stderr:"
        cat "$work/err"
        echo "expected exit 1 and: $expected"
        failures=$((failures + 1))
    fi
}

sed 's/"record_size": 29/"record_size": 251/' "$cards/revision3.json" >"$work/bad.json"
expect "malformed image" \
    "talvosim-vpcd: card image $work/bad.json: files[0].record_size: must be 1 to 250" \
    --card "$work/bad.json"
expect "missing image" \
    "talvosim-vpcd: card image $work/none.json: cannot be read: No such file or directory" \
    --card "$work/none.json"
printf '{"revision": 3,' >"$work/cut.json"
expect "cut image" \
    "talvosim-vpcd: card image $work/cut.json: JSON: parse error at line 1, column 16: syntax error while parsing object key - unexpected end of input; expected string literal" \
    --card "$work/cut.json"

# An ESC and a newline in a path, in an image's field and in a value on the
# command line: shown as \x1B and \x0A, the message one line.
esc=$(printf '\033')
odd="$work/a$esc[31m
b.json"
expect "a path with ESC and newline" \
    "talvosim-vpcd: card image $work/a\x1B[31m\x0Ab.json: cannot be read: No such file or directory" \
    --card "$odd"
sed 's/"revision": 3,/"revision": 3, "odd\\u001b[31m\\nkey": 1,/' "$cards/revision3.json" >"$work/odd.json"
expect "an image's field with ESC and newline" \
    "talvosim-vpcd: card image $work/odd.json: odd\x1B[31m\x0Akey: unknown field" \
    --card "$work/odd.json"
status=0
"$vpcd" --card-port "1$esc[2J" >"$work/out" 2>"$work/err" </dev/null || status=$?
if [ "$status" -eq 0 ] || [ "$(head -n 1 "$work/err")" != "Could not convert: --card-port = 1\x1B[2J" ]; then
    echo "FAIL: a refused option value with ESC: exit $status, stderr:"
    cat "$work/err"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "talvosim-vpcd refuses the images it cannot use"
exit "$failures"
