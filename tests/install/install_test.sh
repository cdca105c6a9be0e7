#!/bin/sh
# Installs the build tree into a scratch DESTDIR with a prefix of its own and
# checks that every piece landed where it belongs, executable where it must be.
# Arguments: cmake, build dir, scratch DESTDIR, bindir, mandir, and the name of
# the checker program when it is built (empty otherwise).
set -u
cmake=$1 build=$2 destdir=$3 bindir=$4 mandir=$5 check_tool=${6:-}
prefix=/opt/depconv-install-test

rm -rf "$destdir"
if ! DESTDIR="$destdir" "$cmake" --install "$build" --prefix "$prefix" >"$build/install-test.log" 2>&1; then
    echo "cmake --install failed:" >&2
    cat "$build/install-test.log" >&2
    exit 1
fi

root=$destdir$prefix
failures=0
expect() {  # expect <test flag> <path> <what>
    if [ "$1" "$2" ]; then
        echo "ok: $3: $2"
    else
        echo "MISSING: $3: $2" >&2
        failures=$((failures + 1))
    fi
}
expect -x "$root/$bindir/depconv" "the converter"
expect -f "$root/$mandir/man1/depconv.1" "the man page"
expect -x "$root/$bindir/depconv-plot" "the plotting tool"
expect -f "$root/$mandir/man1/depconv-plot.1" "the plotting tool's man page"
expect -x "$root/$bindir/depconv-grid" "the grid tool"
expect -f "$root/$mandir/man1/depconv-grid.1" "the grid tool's man page"
if [ -n "$check_tool" ]; then
    expect -x "$root/$bindir/depconv-check" "the checker"
fi
if [ -f "$(dirname "$0")/../../docs/depconv-check.1" ]; then
    expect -f "$root/$mandir/man1/depconv-check.1" "the checker's man page"
fi

expect -f "$root/share/doc/depconv/copyright" "the copyright"
grid=$root/share/doc/depconv/examples/grid
for file in Snakefile config.yaml README.md make_grid.py convert_batch.py summarize.py slurm/config.yaml; do
    expect -f "$grid/$file" "the grid workflow"
done
expect -f "$root/share/doc/depconv/examples/make_silicon.py" "the grid generator's physics"

# Nothing may escape DESTDIR: the prefix itself must not have been created.
if [ -e "$prefix" ]; then
    echo "installed outside DESTDIR: $prefix exists" >&2
    failures=$((failures + 1))
fi

# The installed converter is the built one: started in an empty directory it
# creates the control file and stops at its end with status 24.
work=$destdir/run
mkdir -p "$work"
(cd "$work" && "$root/$bindir/depconv" >/dev/null 2>&1)
status=$?
if [ "$status" -ne 24 ]; then
    echo "installed depconv in an empty directory: exit status $status, expected 24" >&2
    failures=$((failures + 1))
fi

# The installed programs are the built ones, and --version touches nothing.
mkdir -p "$work/version"
for program in depconv $check_tool; do
    if [ "$(cd "$work/version" && "$root/$bindir/$program" --version)" != "$("$build/$program" --version)" ]; then
        echo "installed $program --version differs from the built one's" >&2
        failures=$((failures + 1))
    fi
done
if [ -n "$(ls -A "$work/version")" ]; then
    echo "--version left files behind: $(ls -A "$work/version")" >&2
    failures=$((failures + 1))
fi

# The installed grid workflow plans a grid made by the installed make_grid.py
# (skipped without snakemake, whose absence is said).
if command -v snakemake >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1; then
    if python3 "$grid/make_grid.py" "$work/grid" >/dev/null 2>&1 &&
       snakemake -n -j 2 --snakefile "$grid/Snakefile" --directory "$work/grid" \
           --config depconv="$root/$bindir/depconv" >"$work/grid-plan.txt" 2>&1 &&
       grep -q '^batch  *1 ' "$work/grid-plan.txt"; then
        echo "ok: the installed grid workflow plans one batch"
    else
        echo "the installed grid workflow does not plan the generated grid:" >&2
        cat "$work/grid-plan.txt" >&2
        failures=$((failures + 1))
    fi
else
    echo "snakemake is not installed; the installed grid workflow is not run"
fi

# The installed plotting tool starts from its new place: its help, or the
# message that no Python with matplotlib is there (status 3).
"$root/$bindir/depconv-plot" --help >/dev/null 2>&1
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
    echo "installed depconv-plot --help: exit status $status, expected 0 (or 3 without matplotlib)" >&2
    failures=$((failures + 1))
fi

# The installed grid tool finds its package below the prefix: its version,
# or the message that no Python with numpy and netCDF4 is there (status 3).
version=$(env -u PYTHONPATH "$root/$bindir/depconv-grid" --version 2>/dev/null)
status=$?
if [ "$status" -ne 3 ] && ! printf '%s\n' "$version" | grep -q '^depconv-grid [0-9]'; then
    echo "installed depconv-grid --version: exit status $status, output '$version'" >&2
    failures=$((failures + 1))
fi

rm -rf "$destdir"
[ "$failures" -eq 0 ]
