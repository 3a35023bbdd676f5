#!/usr/bin/env bash
# Writes each program's manual page as the build does, with an `unshare` that always fails first
# on PATH (as in a chroot or a container, where namespaces are refused), and reads the pages: a
# description of the program's own, options apart from their text, no section said twice, and
# the other programs in SEE ALSO.
#
#   test_man_pages.sh WRAPPER_DIR H2M_DIR VERSION
set -uo pipefail
wrappers=$1
h2m=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$work/bin/unshare"
chmod +x "$work/bin/unshare"
export PATH="$work/bin:$PATH"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
programs=(netvia netvia-cli netvia-sim)
for program in "${programs[@]}"; do
    [ -x "$wrappers/$program" ] || { echo "skipped: $program is not built"; continue; }
    page=$work/$program.1
    if ! help2man --no-info --section=1 --version-string="$version" --name="the $program page" \
        --include="$h2m/$program.h2m" --output="$page" "$wrappers/$program" 2>"$work/err"; then
        fail "help2man could not write the page of $program: $(cat "$work/err")"
        continue
    fi
    text=$(MANWIDTH=120 man -l "$page" 2>/dev/null)
    description=$(awk '/^DESCRIPTION/{on=1; next} on && NF {print; exit}' <<<"$text")
    [[ $description == *"$program $version"* ]] \
        && fail "$program: the description starts with the version: $description"
    # A section heading once.
    dupes=$(grep -E '^[A-Z][A-Z ]+$' <<<"$text" | sort | uniq -d)
    [ -z "$dupes" ] || fail "$program: sections twice: $dupes"
    if [ "$program" = netvia-cli ]; then
        grep -qE '^ +Subcommands:|^SUBCOMMANDS' <<<"$text" \
            && fail "netvia-cli: the subcommands are listed besides COMMANDS"
    fi
    # Every option starts its own entry: none runs into the text before it.
    grep -nE '^ {7}--[a-z-]+ [A-Z]+ [a-z"]' <<<"$text" | grep -v '^\s*$' >"$work/joined" || true
    [ -s "$work/joined" ] && fail "$program: an option runs into its text: $(head -n1 "$work/joined")"
    see_also=$(awk '/^SEE ALSO/{on=1; next} /^[A-Z]/{on=0} on' <<<"$text")
    for other in "${programs[@]}"; do
        [ "$other" = "$program" ] && continue
        grep -q "$other(1)" <<<"$see_also" || fail "$program: SEE ALSO lacks $other(1)"
    done
    # --version works and names the version.
    output=$("$wrappers/$program" --version 2>&1) || fail "$program --version failed: $output"
    [[ $output == *"$version"* ]] || fail "$program --version printed: $output"
done
echo "manual pages: $([ $failures -eq 0 ] && echo passed || echo "$failures FAILED")"
[ $failures -eq 0 ]
