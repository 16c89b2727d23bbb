# The validator's queue as a test plays it; sourced by the validator tests.
# The caller sets $work (a scratch directory) and $cards (docs/cards).
#
# queue_schedule: writes $work/queue.txt, the shipped queue
# (docs/cards/validator/queue.txt) with its images named by absolute path
# and the cards saved to $work/saved after each tap.
# check_queue_output WHAT STDOUT: the validator's lines, ms masked, as
# expected/queue.txt gives them.
# check_saved_cards WHAT: the cards' contents as expected/contents.txt gives
# them.

queue_taps=24
queue_options="--now 2026-12-25T08:00:00Z --tick 60 --station 1"
here=$(cd "$(dirname "$0")" && pwd)

queue_schedule() {
    rm -rf "$work/saved"
    mkdir "$work/saved"
    {
        echo "save $work/saved"
        awk -v dir="$cards/validator" '/^[ \t]*(#|$)/ { next } { $1 = dir "/" $1; print }' \
            "$cards/validator/queue.txt"
    } >"$work/queue.txt"
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

check_queue_output() {
    sed -E 's/ ms=[0-9]+$/ ms=N/' "$2" >"$work/lines.txt"
    if diff -u "$here/expected/queue.txt" "$work/lines.txt"; then
        echo "$1: $(wc -l <"$work/lines.txt") lines as expected"
    else
        fail "$1: the validator's lines differ (above)"
    fi
}

check_saved_cards() {
    python3 "$here/card_contents.py" "$work/saved" >"$work/contents.txt"
    if diff -u "$here/expected/contents.txt" "$work/contents.txt"; then
        echo "$1: the cards hold what they should"
    else
        fail "$1: the cards' contents differ (above)"
    fi
}
