#!/bin/sh
# Installs the build to a temporary prefix, moves it, and builds and runs
# applications against it: a consumer with CMake's find_package and with
# pkg-config, and the installed examples with their CMake project and with
# the documented pkg-config line, each example's output compared with
# expected/ (the validator's line, its time masked). The installed tool and
# validator run from the moved prefix too.
#   install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -eu
build_dir=$1
consumer_src=$2
expected=$(cd "$(dirname "$0")/expected" && pwd)
serial="00 00 00 00 C4 7E 15 A9"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"   # an install runs wherever it lands
prefix=$work/prefix
examples=$prefix/share/doc/talvo_calypso/examples

. "$(dirname "$0")/expect.sh"

expect_serial "installed tool" "$prefix/bin/talvo-calypso" serial

cmake -S "$consumer_src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
expect_serial "CMake consumer" "$work/cmake-build/consumer"

# The examples' own CMake project, as installed, warnings as errors.
cmake -S "$examples" -B "$work/examples-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-std=c99 -Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$work/examples-cmake" >/dev/null
expect_output "session example (CMake)" "$expected/session_sim.txt" 0 "$work/examples-cmake/session"
expect_output "bprime example (CMake)" "$expected/bprime_sim.txt" 0 "$work/examples-cmake/bprime"
expect_output "session example, unknown reader" "$expected/session_unknown_reader.txt" 1 \
    "$work/examples-cmake/session" nope
expect_output "session example, two arguments" "$expected/session_usage.txt" 2 \
    "$work/examples-cmake/session" sim sim

# The validator, as the examples build it and as installed: one tap of the
# installed trips card.
echo "$prefix/share/doc/talvo_calypso/docs/cards/validator/trips.json 300ms 100ms" >"$work/tap.txt"
validator_line="2026-12-25T08:00:00Z serial=0000000010000001 result=accepted reason=trips change=trips:10->9 ms=N"
for validator in "$work/examples-cmake/validator" "$prefix/bin/talvo-validator"; do
    rc=0
    output=$("$validator" --reader "sim:taps=$work/tap.txt" --count 1 --now 2026-12-25T08:00:00Z 2>&1) || rc=$?
    if [ "$rc" -ne 0 ] || [ "$(echo "$output" | sed -E 's/ ms=[0-9]+$/ ms=N/')" != "$validator_line" ]; then
        echo "FAIL: $validator: exit status $rc, printed: $output"
        exit 1
    fi
    echo "$validator: $output"
done

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pkg-config --exists --print-errors "talvo_calypso >= 0.1" "talvolink >= 0.1"
# The line the documentation gives, word for word: the program starts with
# no LD_LIBRARY_PATH, finding the libraries through the run path.
mkdir "$work/pc-consumer" "$work/pc-session" "$work/pc-bprime"
cp "$consumer_src/consumer.c" "$work/pc-consumer/app.c"
cp "$examples/session.c" "$work/pc-session/app.c"
cp "$examples/bprime.c" "$work/pc-bprime/app.c"
for app in consumer session bprime; do
    # shellcheck disable=SC2046
    (cd "$work/pc-$app" && cc app.c $(pkg-config --cflags --libs talvo_calypso))
done
expect_serial "pkg-config consumer" env -u LD_LIBRARY_PATH "$work/pc-consumer/a.out"
expect_output "session example (pkg-config)" "$expected/session_sim.txt" 0 \
    env -u LD_LIBRARY_PATH "$work/pc-session/a.out"
expect_output "bprime example (pkg-config)" "$expected/bprime_sim.txt" 0 \
    env -u LD_LIBRARY_PATH "$work/pc-bprime/a.out"
