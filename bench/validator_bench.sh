#!/bin/sh
# The reference validator, tap after tap, through pcscd and talvosim-vpcd:
# prints the markdown tables of docs/performance.md ("A validation, tap
# after tap") from one run.
#
#   bench/validator_bench.sh [BUILD_DIR]      (default build/bench; make validator-bench)
#
# Needs what talvolink/tests/pcsc/with_pcscd.sh needs (root for pcscd, the
# vpcd driver); takes its machine-wide lock. TAPS (default 100) timed taps
# follow one warm-up tap. Every schedule is played several times from its
# start, each time by a fresh talvosim-vpcd, so the cards and the SAM answer
# the same each time:
#   1. the validator traced (--trace stdout): its APDUs, per tap
#   2. the validator untraced, its result lines stamped as they come, and
#      validator_watch stamping pcscd's notifications: the timings
#   3. validator_replay: the same APDUs by a plain PC/SC program, each
#      answer compared with the traced one: the bare SCardTransmit sums
# and a short schedule of the other outcomes (pass-back, refusals) for the
# APDU counts. KEEP=DIR keeps the logs there; else they go to a directory
# under TMPDIR (default /tmp), removed at the end.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build/bench}" && pwd) || exit 2

if [ -z "${VALIDATOR_BENCH_PCSCD:-}" ]; then
    VALIDATOR_BENCH_PCSCD=1 exec "$root/talvolink/tests/pcsc/with_pcscd.sh" "$0" "$build"
fi

taps=${TAPS:-100}
now=2026-12-25T08:00:00Z
card_reader="Virtual PCD 00 00"
sam_reader="Virtual PCD 00 01"
roles="pcsc:tcl=$card_reader;1=$sam_reader"
cards=$root/docs/cards/validator
vpcd=$build/talvolink/tools/talvosim-vpcd
tools=$build/bench/validator
validator=${TALVO_VALIDATOR:-$build/tools/talvo-validator}

say() { echo "validator_bench: $*" >&2; }
for program in "$vpcd" "$validator" "$tools/validator_replay" "$tools/validator_watch" \
    "$tools/validator_stamp" "$tools/validator_report"; do
    if [ ! -x "$program" ]; then
        say "missing $program (build $build first)"
        exit 1
    fi
done

work=${KEEP:-$(mktemp -d "${TMPDIR:-/tmp}/validator-bench.XXXXXX")}
mkdir -p "$work"
server=
background=
cleanup() {
    for p in $server $background; do kill "$p" 2>/dev/null; done
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A schedule of card copies (each tap its own card, fresh): DIR/taps.
# Lines "IMAGE NAME" on standard input; the same NAME twice is the same card.
# The first tap stays 3 s (the validator starts meanwhile); the others stay
# 700 ms, with gaps of 500 to 900 ms that do not keep step with pcscd's
# 400 ms polling of the vpcd readers.
schedule() {
    mkdir -p "$1/cards"
    n=0
    while read -r image name; do
        n=$((n + 1))
        [ -e "$1/cards/$name" ] || cp "$cards/$image" "$1/cards/$name" || exit 1
        if [ $n -eq 1 ]; then
            echo "cards/$name 3s 700ms"
        else
            echo "cards/$name 700ms $((500 + n * 157 % 400))ms"
        fi
    done >"$1/taps"
}

# Until a card is in each reader: the SAM at once, the card from the
# schedule's start.
serve() {
    "$vpcd" --taps "$1" --tap-log "$2" 2>"$2.err" &
    server=$!
    timeout 20 "$tools/validator_watch" "$sam_reader" 0 || { say "the SAM did not come"; exit 1; }
}

# Waits for the server to end its schedule, then for pcscd to see its
# readers empty.
served() {
    wait "$server" || { say "talvosim-vpcd failed:"; cat "$1.err" >&2; exit 1; }
    server=
    sleep 1
}

# validator RUN TAPS [OPTIONS...]: the validator on RUN/taps, its output in
# RUN/out (stamped, or raw when traced; the validator flushes each line).
validator() {
    run=$1
    run_taps=$2
    shift 2
    serve "$run/taps" "$run/tap-log"
    limit=$((run_taps * 5 + 30))
    if [ "${1:-}" = --trace ]; then
        timeout $limit "$validator" --reader "$roles" --count "$run_taps" --now "$now" \
            --trace stdout >"$run/out" 2>"$run/err"
        echo $? >"$run/rc"
    else
        { timeout $limit "$validator" --reader "$roles" --count "$run_taps" --now "$now" \
            2>"$run/err"; echo $? >"$run/rc"; } | "$tools/validator_stamp" >"$run/out"
    fi
    [ "$(cat "$run/rc")" = 0 ] || { say "talvo-validator failed ($run):"; cat "$run/err" >&2; exit 1; }
    lines=$(grep -c ' serial=' "$run/out")
    [ "$lines" -eq "$run_taps" ] ||
        { say "$run/out: $lines result lines for $run_taps taps (output lost: a full disk?)"; exit 1; }
    served "$run/tap-log"
}

replay() {
    run=$1
    "$tools/validator_report" script "$run/../capture/out" >"$run/script" || { say "no taps traced"; exit 1; }
    serve "$run/taps" "$run/tap-log"
    timeout 600 "$tools/validator_replay" "$card_reader" "$sam_reader" "$run/script" >"$run/out" 2>"$run/err"
    rc=$?
    [ $rc -eq 0 ] || [ $rc -eq 3 ] || { say "validator_replay failed:"; cat "$run/err" >&2; exit 1; }
    served "$run/tap-log"
}

# The main schedule: trips, season and stored value in turn.
count=$((taps + 1))
for kind in main extra; do
    for run in capture timed replay; do mkdir -p "$work/$kind/$run"; done
done
i=0
while [ $i -lt $count ]; do
    i=$((i + 1))
    case $((i % 3)) in
    1) image=trips ;;
    2) image=season ;;
    0) image=stored-value ;;
    esac
    printf '%s.json %s-%03d.json\n' "$image" "$image" $i
done >"$work/main/cards"
# The other outcomes, each card once, but a pass-back: the same card again.
cat >"$work/extra/cards" <<EOF
trips.json trips-1.json
trips.json trips-1.json
revision3.json revision3-1.json
stored-value-rev3.json stored-value-rev3-1.json
no-trips.json no-trips-1.json
no-funds.json no-funds-1.json
expired.json expired-1.json
invalidated.json invalidated-1.json
EOF
for kind in main extra; do
    for run in capture timed replay; do
        schedule "$work/$kind/$run" <"$work/$kind/cards"
    done
done
extra_count=$(wc -l <"$work/extra/cards")

say "traced runs ($count + $extra_count taps)"
validator "$work/main/capture" $count --trace
validator "$work/extra/capture" "$extra_count" --trace
say "timed run ($count taps)"
"$tools/validator_watch" "$card_reader" $count >"$work/main/timed/watch" &
background=$!
sleep 0.5
validator "$work/main/timed" $count
wait $background
background=
say "replays"
replay "$work/main/replay"
replay "$work/extra/replay"

echo "talvo-validator through pcscd and talvosim-vpcd, $(date -u +%Y-%m-%dT%H:%MZ), $taps taps after a warm-up"
echo
"$tools/validator_report" table --taps "$work/main/timed/tap-log" --out "$work/main/timed/out" \
    --watch "$work/main/timed/watch" --replay "$work/main/replay/out" \
    --capture "$work/main/capture/out" --capture-taps "$work/main/capture/tap-log" \
    --extra "$work/extra/capture/out" --extra-taps "$work/extra/capture/tap-log" \
    --extra-replay "$work/extra/replay/out"
