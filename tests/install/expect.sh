# Checks shared by the scripts that run programs built against an install or
# a subproject; sourced. The caller sets $work (a scratch directory) and, for
# expect_serial, $serial.

# Runs a program that must print the card's serial number alone.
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

# Runs an example program; its exit status and its output, standard output
# then standard error, must be as given.
expect_output() {
    what=$1
    expected_file=$2
    expected_rc=$3
    shift 3
    rc=0
    "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" || rc=$?
    cat "$work/stdout.txt" "$work/stderr.txt" >"$work/output.txt"
    if [ "$rc" -ne "$expected_rc" ] || ! diff -u "$expected_file" "$work/output.txt"; then
        echo "FAIL: $what: exit status $rc (expected $expected_rc), output above"
        exit 1
    fi
    echo "$what: $(tail -n 1 "$work/output.txt")"
}
