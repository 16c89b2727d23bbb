#!/bin/sh
# The driver built without the simulator: it exports exactly the functions of
# talvolink.h and needs no OpenSSL, the full driver adds the simulator's
# controls, and the tool loads beside the production driver with every
# symbol bound at load time.
#   production_driver_test.sh PRODUCTION_LIB FULL_LIB TALVOLINK_H [TOOL]
set -eu
production=$1
full=$2
header=$3
tool=${4:-}

fail() { echo "production_driver: $*"; exit 1; }

exports() { nm -D --defined-only "$1" | awk '{print $NF}' | sort; }
driver_functions=$(grep -o 'TALVOLINK_CALL TALVO[A-Z]*_[A-Za-z_]*' "$header" | sed 's/TALVOLINK_CALL //' | sort)

[ "$(exports "$production")" = "$driver_functions" ] ||
    fail "the production driver's exports are not talvolink.h's: $(exports "$production" | tr '\n' ' ')"
if readelf -d "$production" | grep -q 'libcrypto'; then
    fail "the production driver needs OpenSSL"
fi
readelf -d "$production" | grep -q 'libpcsclite' || fail "the production driver lacks PC/SC"
sim_controls=$(exports "$full" | grep '^TALVOSIM_' | wc -l)
[ "$sim_controls" -gt 0 ] || fail "the full driver exports no simulator control"
extra=$(exports "$full" | grep -v '^TALVOSIM_' || true)
[ "$extra" = "$driver_functions" ] || fail "the full driver exports more than the driver and the simulator"

if [ -n "$tool" ]; then
    dir=$(dirname "$production")
    LD_LIBRARY_PATH=$dir ldd "$tool" | grep -q "$dir/libtalvolink.so" ||
        fail "the tool does not pick up the production driver"
    for args in "--reader sim serial" "--reader pcsc:tcl=x serial" "readers"; do
        # shellcheck disable=SC2086
        out=$(LD_LIBRARY_PATH=$dir LD_BIND_NOW=1 "$tool" $args 2>&1 || true)
        case $out in
        *"symbol lookup error"* | *"undefined symbol"*) fail "$args: $out" ;;
        esac
    done
    out=$(LD_LIBRARY_PATH=$dir LD_BIND_NOW=1 "$tool" --reader sim serial 2>&1 || true)
    case $out in
    *TALVOLINK_E_UNKNOWN_READER*) ;;
    *) fail "--reader sim beside the production driver: $out" ;;
    esac
fi
echo "production driver: $(echo "$driver_functions" | wc -l) exports, no simulator, no OpenSSL"
