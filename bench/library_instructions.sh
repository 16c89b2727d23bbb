#!/bin/sh
# Instructions the library executes in the exported calls whose names match
# PATTERNS (comma-separated callgrind patterns), the reader driver's work
# excluded, counted by callgrind while COMMAND runs.
#
#   bench/library_instructions.sh 'TALVO_Calypso*' build/bench/bench/talvo_probe session tcl
#
# Collection is on only inside the matching calls; every call from outside
# the driver into libtalvolink is then subtracted with all it ran (its
# inclusive cost). Symbols are bound at load time, so the first call of each
# import does not count the dynamic linker's lookup. A command may call a
# function named count_from_here (talvo_probe does, after its warm-up): the
# costs before it are dropped.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 PATTERNS COMMAND [ARGS...]" >&2; exit 2; }
patterns=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
toggles=$(printf '%s' "$patterns" | tr ',' '\n' | sed 's/^/--toggle-collect=/')
# shellcheck disable=SC2086 # one option per pattern
LD_BIND_NOW=1 valgrind --tool=callgrind --callgrind-out-file="$out" --zero-before=count_from_here \
    $toggles "$@" >/dev/null 2>&1 ||
    { echo "$0: the command failed under callgrind" >&2; exit 1; }
awk '
    # Compressed names: "(id) name" the first time, "(id)" afterwards.
    function object(field,    id) {
        id = field; sub(/\).*/, "", id); sub(/^\(/, "", id)
        if (field ~ /\) /) { sub(/^\([0-9]+\) /, "", field); names[id] = field }
        return names[id]
    }
    /^summary:/ { total = $2 }
    /^ob=/ { caller = object(substr($0, 4)); callee = caller }
    /^fn=/ { callee = caller }
    /^cob=/ { callee = object(substr($0, 5)) }
    /^calls=/ { arc = 1; next }
    arc { if (callee ~ /libtalvolink/ && caller !~ /libtalvolink/) driver += $NF
          arc = 0; callee = caller }
    END { printf "library %d  (collected %d, driver %d)\n", total - driver, total, driver }
' "$out"
