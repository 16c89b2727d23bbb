#!/bin/sh
# Writes talvo-calypso's man page with help2man: the main --help, then a
# COMMANDS section with each command's usage, its own options and the names
# of the global options it takes (with when, for those of one of its modes),
# all from the commands' --help, and an EXAMPLES section: the "Examples"
# section of the tool's document, whose commands and outputs the docs check
# runs and compares.
#   man-page.sh HELP2MAN TOOL OUTPUT TOOL_MD
set -eu
help2man=$1
tool=$2
out=$3
doc=$4
include=$out.h2m

# roff: a backslash as \e, every '-' a minus (options copy and paste as
# typed), a line beginning with '.' or "'" kept as text.
roff() {
    sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# The document's "## Examples" section as roff: its prose as paragraphs
# (code spans and links as their text), its console blocks as they are.
examples() {
    body=$(awk '
        function text(s) {
            gsub(/\\/, "\\e", s)
            gsub(/-/, "\\-", s)
            if (s ~ /^[.\047]/) s = "\\&" s
            return s
        }
        /^## / { on = ($0 == "## Examples"); next }
        !on || /^<!--/ { next }
        /^```/ { block = !block; print block ? ".PP\n.nf" : ".fi"; found += block; next }
        block { print text($0); next }
        /^$/ { print ".PP"; next }
        {
            line = $0
            gsub(/`/, "", line)
            while (match(line, /\[[^]]*\]\([^)]*\)/)) {
                link = substr(line, RSTART, RLENGTH)
                sub(/\].*/, "", link)
                line = substr(line, 1, RSTART - 1) substr(link, 2) substr(line, RSTART + RLENGTH)
            }
            print text(line)
        }
        END {
            if (!found) {
                print "man-page.sh: no console block in the Examples section of " FILENAME > "/dev/stderr"
                exit 1
            }
        }' "$doc")
    printf '[EXAMPLES]\n%s\n' "$body"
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
        # Each name, and its help's last words when they say in which mode
        # of the command it applies: "(only with --in-session)".
        globals=$(printf '%s\n' "$help" |
            awk '/^Global options/ { on = 1; next } /^Numbers:/ { exit }
                 on && /^  --/ {
                     name = $1
                     if (match($0, / \((only|not) [^()]*\)$/)) name = name substr($0, RSTART)
                     list = list (list == "" ? "" : ", ") name
                 }
                 END { print list }')
        if [ -n "$globals" ]; then
            printf 'Global options it takes: %s.\n' "$globals" | roff
        else
            printf 'It takes no global option.\n'
        fi
    done
    examples
} >"$include"
"$help2man" --no-info --include="$include" \
    --name="Calypso cards and a Calypso SAM from the command line" --output="$out" "$tool"
rm -f "$include"
