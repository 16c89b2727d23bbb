#!/bin/sh
# Checks the PE tables of the Windows DLLs with objdump -p:
#   talvo_calypso.dll exports exactly the functions of its header, by plain
#   name, and imports the twelve driver functions by plain name from
#   talvolink.dll and MessageBoxA from USER32.dll;
#   talvolink.dll exports exactly the functions of the driver's headers.
# Prints each table, its names counted.
set -eu
objdump=$1
library=$2
library_header=$3
driver=$4
driver_include=$5

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# The names of the export table ("[   n] name" lines), sorted.
exports() {
    "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort
}

# The names imported from one DLL, sorted.
imports() {
    "$objdump" -p "$1" | awk -v dll="$2" '
        /^[[:space:]]*DLL Name:/ { inside = (tolower($3) == tolower(dll)); next }
        inside && /^[[:space:]]*$/ { inside = 0 }
        inside && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $3 }' | sort
}

# Declared functions: the names after the calling-convention macro.
declared() {
    macro=$1
    shift
    grep -hv '^ *#' "$@" | tr '\n' ' ' | grep -o "$macro *[A-Za-z_][A-Za-z0-9_]*" | sed "s/$macro *//" | sort
}

compare() {
    what=$1
    expected=$2
    actual=$3
    count=$(grep -c . "$actual" || true)
    echo "$what: $count"
    sed 's/^/    /' "$actual"
    if ! diff -u "$expected" "$actual" >"$tmp/diff"; then
        echo "FAIL: $what differ from what is expected:"
        cat "$tmp/diff"
        failures=$((failures + 1))
    fi
}

declared TALVO_CALL "$library_header" >"$tmp/library.expected"
[ "$(grep -c . "$tmp/library.expected")" -eq 27 ] || {
    echo "FAIL: the header declares $(grep -c . "$tmp/library.expected") functions, not 27"
    failures=$((failures + 1))
}
exports "$library" >"$tmp/library.exports"
compare "$(basename "$library") exports" "$tmp/library.expected" "$tmp/library.exports"

printf '%s\n' TALVO_B_Exchange TALVO_B_SelectAny TALVO_Card_Exchange TALVO_Card_PowerDown \
    TALVO_Card_PowerUp_Auto TALVO_ControlRF TALVO_SetConfig TALVO_TclB_Attrib TALVO_TclB_Halt \
    TALVO_Tcl_Deselect TALVO_Tcl_Exchange TALVO_WriteRCRegister | sort >"$tmp/driver.expected"
imports "$library" talvolink.dll >"$tmp/driver.imports"
compare "$(basename "$library") imports from talvolink.dll" "$tmp/driver.expected" "$tmp/driver.imports"

echo MessageBoxA >"$tmp/user32.expected"
imports "$library" USER32.dll >"$tmp/user32.imports"
compare "$(basename "$library") imports from USER32.dll" "$tmp/user32.expected" "$tmp/user32.imports"

declared TALVOLINK_CALL "$driver_include"/*.h >"$tmp/driver.declared"
exports "$driver" >"$tmp/driver.exports"
compare "$(basename "$driver") exports" "$tmp/driver.declared" "$tmp/driver.exports"

echo "DLLs imported by $(basename "$library"):"
"$objdump" -p "$library" | sed -n 's/^[[:space:]]*DLL Name: /    /p'

[ "$failures" -eq 0 ] && echo "PE tables as expected"
exit "$failures"
