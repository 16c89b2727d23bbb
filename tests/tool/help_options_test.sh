#!/bin/sh
# Every command's help against its parser: each option that
# talvo-calypso COMMAND --help shows is taken, and each global option it does
# not show is refused as not an option of the command.
#
# An option is tried alone with the command (its required positionals given,
# a value when it takes one), on a card image that does not exist, so that
# a command taking it fails at once at the reader: what is checked is only
# that the parse did not refuse it. An option refused "only with X" or "not
# with X" must say X in its help line, and when X is a flag of the command
# the option is taken with it. TALVO_EMULATOR, when set, runs the tool (Wine
# for a Windows build).
#   help_options_test.sh TOOL
set -u
tool=$1
emulator=${TALVO_EMULATOR:-}
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
nowhere="sim:card=$work/none.json"

# run ARGS...: the tool's standard error in $work/err (CRs dropped), its exit
# code returned.
run() {
    timeout 20 $emulator "$tool" "$@" >"$work/raw.out" 2>"$work/raw.err" </dev/null
    rc=$?
    tr -d '\r' <"$work/raw.err" >"$work/err"
    return "$rc"
}

fail() {
    echo "FAIL: $1"
    [ -s "$work/err" ] && sed 's/^/    /' "$work/err"
    failures=$((failures + 1))
}

# The option lines of a help ("  --name ..."), -h,--help left out.
option_lines() { grep -E '^  --[a-z]'; }

run --help || {
    fail "talvo-calypso --help: exit $rc"
    exit 1
}
main_help=$(tr -d '\r' <"$work/raw.out")
commands=$(printf '%s\n' "$main_help" | awk '/^Subcommands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
globals=$(printf '%s\n' "$main_help" | option_lines | awk '$1 != "--version" { print $1 }')
if [ -z "$commands" ] || [ -z "$globals" ]; then
    echo "FAIL: no commands or no global options in talvo-calypso --help"
    exit 1
fi

for command in $commands; do
    run "$command" --help || {
        fail "$command --help: exit $rc"
        continue
    }
    help=$(tr -d '\r' <"$work/raw.out")
    # The required positionals (those of the usage line not in brackets),
    # each given the first of its choices (verify|change|status) or 1.
    positionals=""
    for name in $(printf '%s\n' "$help" | sed -n "s/^Usage: talvo-calypso $command \\[OPTIONS\\]//p"); do
        case $name in \[*) continue ;; esac
        name=${name%...}
        type=$(printf '%s\n' "$help" | awk -v n="$name" '$1 == n { print $2; exit }')
        case $type in *'|'*) value=${type%%|*} ;; *) value=1 ;; esac
        positionals="$positionals $value"
    done
    shown=$(printf '%s\n' "$help" | option_lines)
    reader=""
    printf '%s\n' "$shown" | grep -q '^  --reader ' && reader="--reader $nowhere"

    printf '%s\n' "$shown" | while IFS= read -r line; do
        option=$(printf '%s\n' "$line" | awk '{ print $1 }')
        # A flag's name is followed by blanks; an option's by its type.
        case $line in "  $option "[!\ ]*) value=1 ;; *) value="" ;; esac
        [ "$option" = --reader ] && value=$nowhere
        extra=$reader
        [ "$option" = --reader ] && extra=""
        # shellcheck disable=SC2086 # the words are the tool's arguments
        run "$command" $positionals $extra "$option" $value
        refusal=$(grep -E -e "^talvo-calypso: $option: (not an option|only with|not with)" \
            -e "^talvo-calypso: The following arguments? (was|were) not expected" "$work/err" | head -1)
        [ -z "$refusal" ] && continue
        # "only with COMMAND X" or "not with X (why)": the help must say X.
        condition=$(printf '%s\n' "$refusal" |
            sed -n -e "s/^talvo-calypso: $option: only with $command \\([^(]*\\).*/\\1/p" \
                -e "s/^talvo-calypso: $option: not with \\([^(]*\\).*/\\1/p" | sed 's/ *$//')
        if [ -z "$condition" ] || ! printf '%s\n' "$line" | grep -qF -- "$condition"; then
            fail "$command --help shows $option without a condition, and the parse refuses it"
            continue
        fi
        case $condition in
        --*)
            # shellcheck disable=SC2086
            run "$command" $positionals $extra "$condition" "$option" $value
            if grep -qE "^talvo-calypso: $option: |not expected" "$work/err"; then
                fail "$command $condition $option: refused, though the help says it applies"
            fi
            ;;
        esac
    done
    # (The loop above runs in a subshell: its failures are counted from
    # its output.)

    for option in $globals; do
        printf '%s\n' "$shown" | grep -qE -- "^  $option( |\$)" && continue
        case $(printf '%s\n' "$main_help" | grep -E -- "^  $option( |\$)") in
        "  $option "[!\ ]*) value=1 ;;
        *) value="" ;;
        esac
        # shellcheck disable=SC2086
        run "$command" $positionals "$option" $value
        if ! grep -qxF "talvo-calypso: $option: not an option of $command ($command --help lists its options)" "$work/err"; then
            fail "$command $option: not shown by $command --help, yet not refused as not an option of it"
        fi
    done
done >"$work/report"

cat "$work/report"
failures=$(grep -c '^FAIL' "$work/report")
if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "every option of every command's help is taken"
