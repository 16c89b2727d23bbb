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

[ "$failures" -eq 0 ] && echo "talvosim-vpcd refuses the images it cannot use"
exit "$failures"
