#!/bin/sh
# The session example on PC/SC readers, built from the installed package with
# the documented pkg-config line: talvosim-vpcd (installed beside it) serves
# the virtual card and SAM to pcscd's vpcd readers. Run under with_pcscd.sh.
#   examples_pcsc_test.sh BUILD_DIR
set -eu
build_dir=$1
expected=$(cd "$(dirname "$0")/expected" && pwd)
roles='pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01'
work=$(mktemp -d)
server=""
stop_server() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
        server=""
    fi
}
trap 'stop_server; rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
tool=$prefix/bin/talvo-calypso

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
mkdir "$work/app"
cp "$prefix/share/doc/talvo_calypso/examples/session.c" "$work/app/app.c"
# shellcheck disable=SC2046
(cd "$work/app" && cc app.c $(pkg-config --cflags --libs talvo_calypso))
session=$work/app/a.out

# Waits until COUNT readers say TEXT ("card present", "no card").
wait_for_readers() {
    count=$1
    text=$2
    tries=0
    until [ "$("$tool" readers 2>/dev/null | grep -c "$text")" -eq "$count" ]; do
        tries=$((tries + 1))
        if [ $tries -ge 100 ]; then
            echo "FAIL: not $count readers with \"$text\":"
            "$tool" readers
            exit 1
        fi
        sleep 0.05
    done
}

. "$(dirname "$0")/expect.sh"

"$prefix/bin/talvosim-vpcd" 2>"$work/server.log" &
server=$!
wait_for_readers 2 "card present"

expect_output "session example on PC/SC, readers named" "$expected/session_pcsc.txt" 0 "$session" "$roles"
# The readers chosen by the driver; the card now holds the first run's event.
expect_output "session example on PC/SC, readers chosen" "$expected/session_pcsc_chosen.txt" 0 "$session" pcsc

stop_server
wait_for_readers 2 "no card"
expect_output "session example on PC/SC, no card" "$expected/session_pcsc_no_card.txt" 1 "$session" "$roles"
