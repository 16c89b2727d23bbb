#!/bin/sh
# talvo-validator on the simulated reader, in process: the queue of cards
# (docs/cards/validator/queue.txt) played by "sim:taps=PATH", the line of
# each tap and what the cards hold after it; the same taps with --json; the
# command line and its help against docs/validator.md; a stop by SIGTERM
# while waiting.
#   validator_test.sh VALIDATOR CARDS
# CARDS: the directory of the shipped card images (docs/cards).
set -u
validator=$1
cards=$(cd "$2" && pwd)
docs=$(cd "$cards/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/queue.sh"

queue_schedule
# shellcheck disable=SC2086
"$validator" --reader "sim:taps=$work/queue.txt" --count $queue_taps $queue_options \
    >"$work/stdout.txt" 2>"$work/stderr.txt"
rc=$?
[ "$rc" -eq 0 ] || fail "the queue in process: exit status $rc"
check_queue_output "the queue in process" "$work/stdout.txt"
if ! diff -u "$here/expected/queue_sim_stderr.txt" "$work/stderr.txt"; then
    fail "the queue in process: its messages differ (above)"
fi
check_saved_cards "the queue in process"

# A validation whose close the card committed, its ratification never
# coming, is this gate's whatever its age: the card cut right after the
# close, back after more than the pass-back time, takes nothing more.
mkdir -p "$work/torn/saved"
{
    echo "save $work/torn/saved"
    echo "$cards/validator/trips.json 8apdus 1s"
    echo "$cards/validator/trips.json 700ms 1s"
} >"$work/torn/queue.txt"
"$validator" --reader "sim:taps=$work/torn/queue.txt" --count 2 --now 2026-12-25T08:00:00Z \
    --tick 60 --pass-back 30 >"$work/torn/stdout.txt" 2>"$work/torn/stderr.txt"
sed -E 's/ ms=[0-9]+$/ ms=N/' "$work/torn/stdout.txt" >"$work/torn/lines.txt"
{
    echo "2026-12-25T08:00:00Z serial=0000000010000001 result=accepted reason=trips change=trips:10->9 ms=N"
    echo "2026-12-25T08:01:00Z serial=0000000010000001 result=already reason=recovered change=none ms=N"
} >"$work/torn.expected"
diff -u "$work/torn.expected" "$work/torn/lines.txt" ||
    fail "the card cut after the close, back after the pass-back time: its lines differ (above)"
echo "trips.json: serial 0000000010000001, trips until 2027-12-31, trips left 9" >"$work/torn.expected"
python3 "$here/card_contents.py" "$work/torn/saved" | grep -v '^  ' | diff -u "$work/torn.expected" - ||
    fail "the card cut after the close, back after the pass-back time: what it holds differs (above)"

# --json: one object per tap, whose fields say what the line of the same tap
# says, on cards of each kind of line: a trip taken, a balance debited, a
# season pass, a refusal, an invalidated card (its serial number not given),
# a card pulled in its session.
{
    for image in trips stored-value season no-funds invalidated; do
        echo "$cards/validator/$image.json 300ms 10ms"
    done
    echo "$cards/validator/revision3.json 3apdus 10ms"
} >"$work/kinds.txt"
"$validator" --reader "sim:taps=$work/kinds.txt" --count 6 --now 2026-12-25T08:00:00Z --tick 60 \
    >"$work/kinds-text.txt" 2>"$work/kinds-text-stderr.txt"
sed -E 's/ ms=[0-9]+$/ ms=N/' "$work/kinds-text.txt" >"$work/kinds-lines.txt"
"$validator" --reader "sim:taps=$work/kinds.txt" --count 6 --now 2026-12-25T08:00:00Z --tick 60 \
    --json >"$work/kinds.json" 2>"$work/kinds-json-stderr.txt"
rc=$?
if [ "$rc" -ne 0 ] || ! python3 "$here/json_lines.py" "$work/kinds.json" >"$work/kinds-json-lines.txt"; then
    fail "--json: exit status $rc, printed:"
    cat "$work/kinds.json"
elif ! diff -u "$work/kinds-lines.txt" "$work/kinds-json-lines.txt"; then
    fail "--json: its objects do not say what the lines say (above)"
elif [ "$(wc -l <"$work/kinds.json")" -ne 6 ]; then
    fail "--json: $(wc -l <"$work/kinds.json") objects for 6 taps"
fi
diff -u "$work/kinds-text-stderr.txt" "$work/kinds-json-stderr.txt" ||
    fail "--json: the messages on standard error differ from those without it (above)"
for kind in "change=trips:10->9" "change=balance:1000->880" "reason=season change=none" \
    "reason=no-funds" "serial=0000000000000000 result=refused reason=invalidated" "reason=card-left"; do
    grep -q -F "$kind" "$work/kinds-lines.txt" || fail "--json: no tap with $kind among:" "$(cat "$work/kinds-lines.txt")"
done

# --help lists each option and each reader form that the options table of
# docs/validator.md lists, and the table each option of --help.
"$validator" --help >"$work/help.txt" 2>&1
python3 "$here/help_lists_docs.py" "$work/help.txt" "$docs/validator.md" ||
    fail "--help and docs/validator.md's options table differ (above)"

# Exit status and message of each wrong command line, and of a reader that
# cannot be opened.
check_exit() {
    expected_rc=$1
    expected=$2
    shift 2
    "$validator" "$@" >"$work/out.txt" 2>&1
    rc=$?
    if [ "$rc" -ne "$expected_rc" ] || [ "$(head -n 1 "$work/out.txt")" != "$expected" ]; then
        fail "talvo-validator $*: exit status $rc (expected $expected_rc), printed:"
        cat "$work/out.txt"
    fi
}
check_exit 2 "talvo-validator: --station: not a station number from 1 to 65535: 0" --station 0
check_exit 2 "talvo-validator: --station: not a station number from 1 to 65535: 1x" --station=1x
check_exit 2 "talvo-validator: --count: not a number of taps: -1" --count -1
check_exit 2 "talvo-validator: --now: not a time from 2000 to 2135 as 2026-12-25T08:00:00Z: 2026-02-29T08:00:00Z" \
    --now 2026-02-29T08:00:00Z
check_exit 2 "talvo-validator: --now: not a time from 2000 to 2135 as 2026-12-25T08:00:00Z: 2026-12-25 08:00:00" \
    --now "2026-12-25 08:00:00"
check_exit 2 "talvo-validator: --tick needs --now" --tick 60
check_exit 2 "talvo-validator: --pass-back: not a number of seconds (at most a year): soon" --pass-back soon
check_exit 2 "talvo-validator: unknown argument: --gate" --gate 3
check_exit 2 "talvo-validator: --sam-wait: not a number of seconds (at most an hour): soon" --sam-wait soon
check_exit 2 "talvo-validator: --sam-wait: not a number of seconds (at most an hour): 3601" --sam-wait=3601
check_exit 2 "talvo-validator: unknown argument: --json=1" --json=1
check_exit 2 "talvo-validator: --reader needs a reader name" --reader
check_exit 0 "usage: talvo-validator [--reader NAME] [--station N] [--count N] [--now TIME] [--tick SECONDS]" --help
check_exit 1 "talvo-validator: opening the reader nope failed: -2003 TALVOLINK_E_UNKNOWN_READER (no reader of that name)" \
    --reader nope
check_exit 1 "talvo-validator: opening the reader sim:taps=$work/none.txt failed: -2032 TALVOLINK_E_FILE_UNREADABLE (the file cannot be read): taps $work/none.txt: cannot be read: No such file or directory" \
    --reader "sim:taps=$work/none.txt"
# What comes from outside (an argument, the reader's name, the driver's
# detail, which names a file) is shown with its control bytes escaped.
esc=$(printf '\033')
bell=$(printf '\007')
check_exit 2 'talvo-validator: unknown argument: --gate\x1B[31m' "--gate$esc[31m"
check_exit 1 'talvo-validator: opening the reader no\x1B[2Jpe\x0A failed: -2003 TALVOLINK_E_UNKNOWN_READER (no reader of that name)' \
    --reader "no$esc[2Jpe
"
check_exit 1 "talvo-validator: opening the reader sim:taps=$work/a\\x1B]0;b\\x07.txt failed: -2032 TALVOLINK_E_FILE_UNREADABLE (the file cannot be read): taps $work/a\\x1B]0;b\\x07.txt: cannot be read: No such file or directory" \
    --reader "sim:taps=$work/a$esc]0;b$bell.txt"
mkdir "$work/x${esc}y"
echo "x${esc}y 700ms 1s" >"$work/bad-image.txt"
check_exit 1 "talvo-validator: opening the reader sim:taps=$work/bad-image.txt failed: -2032 TALVOLINK_E_FILE_UNREADABLE (the file cannot be read): taps $work/bad-image.txt:1: card image $work/x\\x1By: not a regular file" \
    --reader "sim:taps=$work/bad-image.txt"

# A card of the schedule that cannot be saved: the tap goes on, the
# failure is told when the validator closes the reader, exit status 1.
mkdir -p "$work/unsaved/out/trips.json"
cp "$cards/validator/trips.json" "$work/unsaved/"
printf 'save out\ntrips.json 1s 10ms\n' >"$work/unsaved/taps.txt"
"$validator" --reader "sim:taps=$work/unsaved/taps.txt" --count 1 --now 2026-12-25T08:00:00Z \
    >"$work/out.txt" 2>"$work/err.txt"
rc=$?
if [ "$rc" -ne 1 ] ||
    [ "$(sed -E 's/ ms=[0-9]+$//' "$work/out.txt")" != "2026-12-25T08:00:00Z serial=0000000010000001 result=accepted reason=trips change=trips:10->9" ] ||
    [ "$(cat "$work/err.txt")" != "talvo-validator: closing the reader failed: -2034 TALVOLINK_E_FILE_UNWRITABLE (the file cannot be written): taps $work/unsaved/taps.txt:2: card image $work/unsaved/out/trips.json: cannot be written: not a regular file" ]; then
    fail "a card that cannot be saved: exit status $rc, printed:"
    cat "$work/out.txt" "$work/err.txt"
fi

# A long path: the message keeps its start and its end, where the driver's
# detail says why.
long=$work
for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
    long="$long/$(printf '%0250d' 0)"
done
"$validator" --reader "sim:taps=$long/q.txt" >"$work/out.txt" 2>&1
rc=$?
case "$(head -n 1 "$work/out.txt")" in
"talvo-validator: opening the reader sim:taps=$work/"*"...0"*"/q.txt failed: -2032 TALVOLINK_E_FILE_UNREADABLE (the file cannot be read): taps $work/"*"...0"*"/q.txt: cannot be read: No such file or directory")
    [ "$rc" -eq 1 ] || fail "a long schedule path: exit status $rc" ;;
*)
    fail "a long schedule path: exit status $rc, printed:"
    cat "$work/out.txt" ;;
esac

# The built-in card stays in the field: one tap, then the wait for it to
# leave, which SIGTERM ends with exit status 0.
: >"$work/stopped.txt"
"$validator" --reader sim --now 2026-12-25T08:00:00Z >"$work/stopped.txt" 2>&1 &
pid=$!
tries=0
until [ -s "$work/stopped.txt" ] || [ $tries -ge 200 ]; do
    tries=$((tries + 1))
    sleep 0.05
done
kill -TERM $pid
wait $pid
rc=$?
expected="2026-12-25T08:00:00Z serial=00000000C47E15A9 result=refused reason=unknown-contract change=none ms=N"
if [ "$rc" -ne 0 ] || [ "$(sed -E 's/ ms=[0-9]+$/ ms=N/' "$work/stopped.txt")" != "$expected" ]; then
    fail "talvo-validator stopped by SIGTERM: exit status $rc, printed:"
    cat "$work/stopped.txt"
fi

# A card image and save=OUT: the card as the tap left it is written when
# SIGTERM ends the validator's wait and the reader closes, the image
# untouched; the next run takes the trip after it.
kept_run() {
    : >"$work/kept.txt"
    "$validator" --reader "$1" --now "$2" >"$work/kept.txt" 2>&1 &
    pid=$!
    tries=0
    until [ -s "$work/kept.txt" ] || [ $tries -ge 200 ]; do
        tries=$((tries + 1))
        sleep 0.05
    done
    kill -TERM $pid
    wait $pid
    rc=$?
    sed -E 's/ ms=[0-9]+$/ ms=N/' "$work/kept.txt"
    return $rc
}
cp "$cards/validator/trips.json" "$work/trips.json"
lines=$(kept_run "sim:card=$work/trips.json;save=$work/kept.json" 2026-12-25T08:00:00Z &&
    kept_run "sim:card=$work/kept.json;save=$work/kept.json" 2026-12-25T09:00:00Z)
rc=$?
expected="2026-12-25T08:00:00Z serial=0000000010000001 result=accepted reason=trips change=trips:10->9 ms=N
2026-12-25T09:00:00Z serial=0000000010000001 result=accepted reason=trips change=trips:9->8 ms=N"
if [ "$rc" -ne 0 ] || [ "$lines" != "$expected" ]; then
    fail "a card kept across two runs by save=: exit status $rc, printed:"
    printf '%s\n' "$lines"
fi
cmp -s "$work/trips.json" "$cards/validator/trips.json" ||
    fail "a card kept across two runs by save=: the image changed"

if [ $failures -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "validator: all passed"
