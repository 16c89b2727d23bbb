#!/bin/sh
# Checks that the library exports exactly the functions of its header and
# imports, of the TALVO_ names, exactly the twelve driver functions.
set -eu
lib=$1
header=$2

expected_exports=$(grep -o 'TALVO_CALL TALVO_[A-Za-z_]*' "$header" | sed 's/TALVO_CALL //' | sort)
# Every defined dynamic symbol counts, whatever its type (GNU unique ones too).
actual_exports=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
if [ "$expected_exports" != "$actual_exports" ]; then
    echo "exports differ from the header:"
    printf '%s\n' "$expected_exports" > /tmp/talvo-expected.$$
    printf '%s\n' "$actual_exports" | diff /tmp/talvo-expected.$$ - || true
    rm -f /tmp/talvo-expected.$$
    exit 1
fi
count=$(printf '%s\n' "$actual_exports" | wc -l)
[ "$count" -eq 27 ] || { echo "expected 27 exports, found $count"; exit 1; }

expected_imports='TALVO_B_Exchange
TALVO_B_SelectAny
TALVO_Card_Exchange
TALVO_Card_PowerDown
TALVO_Card_PowerUp_Auto
TALVO_ControlRF
TALVO_SetConfig
TALVO_TclB_Attrib
TALVO_TclB_Halt
TALVO_Tcl_Deselect
TALVO_Tcl_Exchange
TALVO_WriteRCRegister'
actual_imports=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | grep '^TALVO_' | sort)
if [ "$expected_imports" != "$actual_imports" ]; then
    echo "driver imports differ:"
    echo "$actual_imports"
    exit 1
fi
echo "27 exports, 12 driver imports"
