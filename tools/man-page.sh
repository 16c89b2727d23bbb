#!/bin/sh
# Writes talvo-calypso's man page with help2man: the main --help, then a
# COMMANDS section with each command's usage, its own options and the names
# of the global options it takes, all from the commands' --help.
#   man-page.sh HELP2MAN TOOL OUTPUT
set -eu
help2man=$1
tool=$2
out=$3
include=$out.h2m

# roff: a backslash as \e, every '-' a minus (options copy and paste as
# typed), a line beginning with '.' or "'" kept as text.
roff() {
    sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

commands=$("$tool" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
if [ -z "$commands" ]; then
    echo "man-page.sh: no commands in the output of $tool --help" >&2
    exit 1
fi
{
    echo '[COMMANDS]'
    for c in $commands; do
        help=$("$tool" "$c" --help)
        printf '.SS "%s"\n.nf\n' "$c"
        # The command's own part: up to its list of global options.
        printf '%s\n' "$help" | awk '/^Global options|takes no global option\.$/ { exit } { print }' |
            sed -e '/^$/N;/^\n$/D' | roff
        printf '.fi\n'
        globals=$(printf '%s\n' "$help" |
            awk '/^Global options/ { on = 1; next } /^Numbers:/ { exit } on && /^  --/ { print $1 }' |
            tr '\n' ' ' | sed -e 's/ $//' -e 's/ /, /g')
        if [ -n "$globals" ]; then
            printf 'Global options it takes: %s.\n' "$globals" | roff
        else
            printf 'It takes no global option.\n'
        fi
    done
} >"$include"
"$help2man" --no-info --include="$include" \
    --name="Calypso cards and a Calypso SAM from the command line" --output="$out" "$tool"
rm -f "$include"
