#!/bin/sh
# Runs the shell steps of README.md's "A real session" exactly as written
# (every ```sh block of the section, in order, stopping at the first command
# that fails), from a source tree whose build/ is this build, with HOME in a
# scratch directory; then checks what they left: the one-model control file,
# the outputs byte for byte as the bundled example expects them, the figures.
# Arguments: the source dir, the build dir, a scratch dir.
# Exit status 77 (skipped) without a Python 3 that has matplotlib.
set -u
source=$1 build=$2 scratch=$3
if ! /usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1 &&
   ! python3 -c 'import matplotlib' >/dev/null 2>&1; then
    echo "no Python 3 with matplotlib: the session's figures cannot be drawn"
    exit 77
fi
rm -rf "$scratch" && mkdir -p "$scratch/home" "$scratch/top" || exit 1
ln -s "$source/examples" "$scratch/top/examples"
ln -s "$source/tools" "$scratch/top/tools"
ln -s "$build" "$scratch/top/build"

# The section's ```sh blocks, their list indentation taken off.
awk '
    /^## / { in_section = ($0 == "## A real session") ; next }
    !in_section { next }
    match($0, /^ *```sh$/) { in_block = 1; indent = RLENGTH - 5; next }
    in_block && $0 ~ /^ *```$/ { in_block = 0; next }
    in_block { print substr($0, indent + 1) }
' "$source/README.md" >"$scratch/session.sh"
if [ ! -s "$scratch/session.sh" ]; then
    echo "README.md has no sh steps under \"## A real session\"" >&2
    exit 1
fi
echo "== the session's commands:"
cat "$scratch/session.sh"

(cd "$scratch/top" && HOME=$scratch/home sh -eu "$scratch/session.sh") >"$scratch/session.log" 2>&1
status=$?
echo "== what they printed:"
cat "$scratch/session.log"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
[ "$status" -eq 0 ] || fail "the session's commands ended with exit status $status"

run=$scratch/home/depconv-session/t5780g444
[ "$(tail -n 5 "$run/depsiu3ions.inp")" = "$(printf '%s\n' dep_t5780g444.dat model_t5780g444.dat \
    pop_t5780g444.dat ion_t5780g444.dat none)" ] || fail "the control file does not end in the one file set"
grep -qx 'summary: no findings; depconv would run to its end' "$scratch/session.log" ||
    fail "depconv-check did not find the directory clean"
grep -qx 'exit status 0' "$scratch/session.log" || fail "depconv did not end with exit status 0"
grep -qx ' finish' "$scratch/session.log" || fail "depconv did not write finish"
# The first file set of the bundled example is this model: the same files.
for f in pop_t5780g444.dat ion_t5780g444.dat; do
    cmp "$run/$f" "$source/examples/silicon/expected/$f" || fail "$f differs from the example's"
done
for figure in pop_t5780g444-departures.png ion_t5780g444-ions.png; do
    [ -s "$run/figures/$figure" ] || fail "figure $figure not drawn"
done

[ "$failures" -eq 0 ] && rm -rf "$scratch"
[ "$failures" -eq 0 ]
