#!/bin/sh
# Runs a command beside a pcscd that serves vsmartcard's two vpcd readers,
# "Virtual PCD 00 00" and "Virtual PCD 00 01" (their cards connect to TCP
# ports 35963 and 35964).
#
#   with_pcscd.sh COMMAND...             pcscd with the vpcd readers
#   with_pcscd.sh --no-pcscd COMMAND...  no pcscd at all
#
# pcscd's socket (/run/pcscd/pcscd.comm) and vpcd's ports belong to the whole
# machine, so runs are serialised across processes with a lock file
# (TALVO_PCSCD_LOCK, default /tmp/talvo-pcscd.lock). The run holding it
# writes there who it is, cleared before it lets go; a run that has to wait
# says so on standard error, and on the terminal when there is one (ctest
# shows a test's output only at its end), with who holds the lock and who
# waits. A pcscd that this script did not start is never stopped: it is
# used when it serves the vpcd readers, otherwise the run is skipped (exit
# 77). The pcscd started here is stopped by its pid and waited for.
#
# The command may stop the pcscd started here, to see what a client sees when
# the service stops: TALVO_PCSCD_STOP names a program that does (set only for
# a pcscd this script started).
set -u

lock=${TALVO_PCSCD_LOCK:-/tmp/talvo-pcscd.lock}
skip=77
mode=with
if [ "${1:-}" = "--no-pcscd" ]; then
    mode=without
    shift
fi

say() { echo "with_pcscd: $*" >&2; }

# Said on standard error, and on the terminal too when standard error is
# not one.
tell() {
    say "$@"
    if [ ! -t 2 ]; then
        { echo "with_pcscd: $*" >/dev/tty; } 2>/dev/null || true
    fi
}

# Who this run is: the test's program (past env and its settings; with its
# script for an interpreter), its pid and its directory.
who=""
for word in "$@"; do
    case $word in env | *=*) [ -z "$who" ] && continue ;; esac
    if [ -z "$who" ]; then
        who=${word##*/}
        case $who in python* | sh | bash) continue ;; esac
    else
        who="$who ${word##*/}"
    fi
    break
done
who="${who:-with_pcscd.sh} (pid $$, in $PWD)"

exec 9>>"$lock"
if ! flock -n 9; then
    holder=$(head -n 1 "$lock" 2>/dev/null)
    tell "waiting for $lock, held by ${holder:-a run that does not say who}; waiting: $who"
    start=$(date +%s)
    if ! flock -w 900 9; then
        tell "could not take $lock in 900 s; $who gives up"
        exit 1
    fi
    tell "took $lock after $(($(date +%s) - start)) s: $who"
fi
# Who holds the lock, cleared before it is let go (while still held).
printf '%s since %s UTC\n' "$who" "$(date -u +%H:%M:%S)" >"$lock"
release() { : >"$lock"; }
trap release EXIT

has_vpcd_readers() {
    list=$(timeout 10 pcsc_scan -r 2>/dev/null) || return 1
    echo "$list" | grep -q "Virtual PCD 00 00" && echo "$list" | grep -q "Virtual PCD 00 01"
}

# A running pcscd, or a socket that starts one on demand (systemd's
# pcscd.socket), belongs to someone else.
running_pcscd() { ps -e -o pid=,stat=,comm= | awk '$3 == "pcscd" && $2 !~ /^Z/ { printf "%s ", $1 }'; }
foreign=$(running_pcscd)
if [ -z "$foreign" ] && [ -S /run/pcscd/pcscd.comm ] && timeout 10 pcsc_scan -r >/dev/null 2>&1; then
    foreign="(started on demand)"
fi
if [ -n "$foreign" ]; then
    if [ "$mode" = without ]; then
        say "a pcscd not started by this test runs (pid $foreign): cannot test without one; skipped"
        exit $skip
    fi
    if has_vpcd_readers; then
        say "using the pcscd already running (pid $foreign), which serves the vpcd readers"
        "$@"
        exit $?
    fi
    say "a pcscd not started by this test runs (pid $foreign) without the vpcd readers; left alone, skipped"
    exit $skip
fi

if [ "$mode" = without ]; then
    "$@"
    exit $?
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root="sudo -n"
else
    say "pcscd needs root for /run/pcscd, and sudo -n is not available; skipped"
    exit $skip
fi
driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
if [ ! -e "$driver" ]; then
    say "$driver is missing (package vsmartcard-vpcd); skipped"
    exit $skip
fi

dir=$(mktemp -d /tmp/talvo-pcscd.XXXXXX)
pid=""
stop() {
    if [ -n "$pid" ]; then
        $as_root kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        pid=""
    fi
    rm -rf "$dir"
    release
}
trap stop EXIT
trap 'exit 130' INT TERM

mkdir "$dir/reader.conf.d"
cat >"$dir/reader.conf.d/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:0x8C7B
LIBPATH      $driver
CHANNELID    0x8C7B
CONF

$as_root pcscd -f -c "$dir/reader.conf.d" >"$dir/pcscd.log" 2>&1 &
pid=$!
tries=0
until has_vpcd_readers; do
    tries=$((tries + 1))
    if [ $tries -ge 50 ] || ! kill -0 "$pid" 2>/dev/null; then
        say "pcscd did not come up with the vpcd readers:"
        cat "$dir/pcscd.log" >&2
        exit 1
    fi
    sleep 0.2
done

cat >"$dir/stop-pcscd" <<STOP
#!/bin/sh
$as_root kill -TERM $pid
STOP
chmod +x "$dir/stop-pcscd"
TALVO_PCSCD_STOP="$dir/stop-pcscd" "$@"
rc=$?
stop
trap - EXIT
exit $rc
