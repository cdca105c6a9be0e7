#!/bin/sh
# Renders every man page given as an argument with all of groff's warnings on
# and fails on any message; with mandoc installed, its linter must be silent
# too (warnings and above). Exit status 77 (skipped) without groff.
set -u
if ! command -v groff >/dev/null 2>&1; then
    echo "groff is not installed (apt-get install groff); man pages not checked"
    exit 77
fi
failures=0
for page in "$@"; do
    messages=$(groff -man -ww -z "$page" 2>&1 >/dev/null)
    if [ -n "$messages" ] || ! groff -man -ww -z "$page" >/dev/null 2>&1; then
        echo "groff on $page:" >&2
        printf '%s\n' "$messages" >&2
        failures=$((failures + 1))
    else
        echo "ok: groff renders $page without warnings"
    fi
    if command -v mandoc >/dev/null 2>&1; then
        if messages=$(mandoc -T lint -W warning "$page" 2>&1) && [ -z "$messages" ]; then
            echo "ok: mandoc -T lint finds nothing in $page"
        else
            echo "mandoc -T lint on $page:" >&2
            printf '%s\n' "$messages" >&2
            failures=$((failures + 1))
        fi
    else
        echo "mandoc is not installed; lint of $page skipped"
    fi
done
[ "$failures" -eq 0 ]
