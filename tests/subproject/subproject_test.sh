#!/bin/sh
# The tree added to an application's project with add_subdirectory
# (CMakeLists.txt here): it configures with no test, tool or benchmark, the
# application builds against talvo::talvo_calypso and runs on the simulated
# reader, and an install holds the libraries, not the docs or the tool.
#   subproject_test.sh SOURCE_DIR C_COMPILER CXX_COMPILER
set -eu
source_dir=$1
serial="00 00 00 00 C4 7E 15 A9"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../install/expect.sh"

# A build of its own, unoptimised (the quickest to compile).
if ! cmake -S "$source_dir/tests/subproject" -B "$work/build" -DTALVO_SOURCE_DIR="$source_dir" \
    -DCMAKE_C_COMPILER="$2" -DCMAKE_CXX_COMPILER="$3" -DCMAKE_BUILD_TYPE= >"$work/configure.txt" 2>&1; then
    cat "$work/configure.txt"
    echo "FAIL: the subproject did not configure"
    exit 1
fi
grep -E "tree's (tests|executables)" "$work/configure.txt"
if ! cmake --build "$work/build" --parallel 4 >"$work/build.txt" 2>&1; then
    cat "$work/build.txt"
    echo "FAIL: the subproject did not build"
    exit 1
fi

expect_serial consumer "$work/build/consumer"

cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
for file in include/talvo_calypso.h include/talvolink.h lib/cmake/talvo_calypso/talvo_calypsoConfig.cmake; do
    [ -f "$work/prefix/$file" ] || { echo "FAIL: the install has no $file"; exit 1; }
done
for path in share/doc share/man bin/talvo-calypso; do
    [ ! -e "$work/prefix/$path" ] || { echo "FAIL: the install has $path"; exit 1; }
done
echo "install: the libraries, no docs, no tool"
echo "subproject: passed"
