#!/bin/sh
# Installs the build to a temporary prefix, moves it, and builds and runs an
# application against it twice: with CMake's find_package and with
# pkg-config. The installed tool runs from the moved prefix too.
set -eu
build_dir=$1
consumer_src=$2
serial="00 00 00 00 C4 7E 15 A9"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"   # an install runs wherever it lands
prefix=$work/prefix

expect_serial() {
    what=$1
    shift
    rc=0
    output=$("$@" 2>&1) || rc=$?
    if [ "$rc" -ne 0 ] || [ "$output" != "$serial" ]; then
        echo "FAIL: $what: exit status $rc, printed: $output"
        exit 1
    fi
    echo "$what: $output"
}

expect_serial "installed tool" "$prefix/bin/talvo-calypso" serial

cmake -S "$consumer_src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
expect_serial "CMake consumer" "$work/cmake-build/consumer"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pkg-config --exists --print-errors "talvo_calypso >= 0.1" "talvolink >= 0.1"
# The line the documentation gives, word for word: the program starts with
# no LD_LIBRARY_PATH, finding the libraries through the run path.
mkdir "$work/pc-consumer"
cp "$consumer_src/consumer.c" "$work/pc-consumer/app.c"
# shellcheck disable=SC2046
(cd "$work/pc-consumer" && cc app.c $(pkg-config --cflags --libs talvo_calypso))
expect_serial "pkg-config consumer" env -u LD_LIBRARY_PATH "$work/pc-consumer/a.out"
