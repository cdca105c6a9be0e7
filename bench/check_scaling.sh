#!/bin/sh
# depconv-check against depconv on control files of many file sets: the
# check reads every file set as depconv would and compares its files with
# every file written before it, so its time must grow as depconv's does.
#
#   bench/check_scaling.sh BUILD_DIR
#
# BUILD_DIR holds depconv, depconv-check and run-measured (a Release build).
# Settings from the environment:
#   CHECK_SETS   file-set counts (default "10000 100000")
#   CHECK_REPS   runs of each program per count, the fastest kept (default 3)
#   CHECK_RATIO  the largest check/depconv ratio of CPU time allowed at the
#                last count (default 3)
# Each file set reads the minimal example's departure and model file and
# writes a population file and an ion table of its own below out/; the
# check runs once on the fresh directory (no output exists yet: the outputs
# are compared by name) and once after depconv has written them (compared
# by device and inode). Work files go to BUILD_DIR/check-scaling.
set -eu

build=$(cd "${1:?usage: check_scaling.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
counts=${CHECK_SETS:-10000 100000}
reps=${CHECK_REPS:-3}
ratio_allowed=${CHECK_RATIO:-3}
work=$build/check-scaling
rm -rf "$work"
mkdir -p "$work"

# make_directory SETS: the working directory of SETS file sets.
make_directory() {
    dir=$work/sets$1
    mkdir -p "$dir/out"
    cp "$source_dir/examples/minimal/input/dep.dat" "$source_dir/examples/minimal/input/model.dat" "$dir"
    {
        sed -n '1,/^dep\.dat$/p' "$source_dir/examples/minimal/input/depsiu3ions.inp" | sed '$d'
        awk -v n="$1" 'BEGIN { for (i = 1; i <= n; ++i) printf "dep.dat\nmodel.dat\nout/pop%d.dat\nout/ion%d.dat\n", i, i }'
        echo none
    } > "$dir/depsiu3ions.inp"
}

# fastest FIELD RESULT_FILE: the smallest value of FIELD over the runs.
fastest() {
    sed -n "s/.*$1=\([^ ]*\).*/\1/p" "$2" | sort -g | head -n 1
}

# measure NAME SETS PROGRAM: runs PROGRAM in the directory REPS times.
measure() {
    result=$work/$1-$2.txt
    : > "$result"
    i=0
    while [ "$i" -lt "$reps" ]; do
        "$build/run-measured" --cwd "$work/sets$2" --stdout "$work/$1-$2.out" --stderr "$work/$1-$2.err" \
            --result "$result" -- "$3"
        i=$((i + 1))
    done
}

printf '%10s  %-26s %9s %9s %11s\n' "file sets" "program" "cpu_s" "wall_s" "maxrss_kb"
last_ratio=
for sets in $counts; do
    make_directory "$sets"
    rm -rf "$work/sets$sets/out" && mkdir "$work/sets$sets/out"
    measure check-fresh "$sets" "$build/depconv-check"
    measure depconv "$sets" "$build/depconv"
    measure check-written "$sets" "$build/depconv-check"
    for name in depconv check-fresh check-written; do
        result=$work/$name-$sets.txt
        if grep -v ' status=0$' "$result" > /dev/null; then
            echo "check-scaling: a run of $name on $sets file sets did not end with status 0:" >&2
            cat "$result" >&2
            exit 1
        fi
        label=$name
        [ "$name" = check-fresh ] && label="depconv-check (fresh)"
        [ "$name" = check-written ] && label="depconv-check (written)"
        printf '%10s  %-26s %9s %9s %11s\n' "$sets" "$label" "$(fastest cpu_s "$result")" \
            "$(fastest wall_s "$result")" "$(fastest maxrss_kb "$result")"
    done
    depconv_cpu=$(fastest cpu_s "$work/depconv-$sets.txt")
    last_ratio=$(awk -v d="$depconv_cpu" -v a="$(fastest cpu_s "$work/check-fresh-$sets.txt")" \
        -v b="$(fastest cpu_s "$work/check-written-$sets.txt")" \
        'BEGIN { m = a > b ? a : b; printf "%.2f", m / d }')
    echo "            depconv-check / depconv (CPU, the slower check): $last_ratio"
    # The reports must not have changed with the outputs written.
    if ! cmp -s "$work/check-fresh-$sets.out" "$work/check-written-$sets.out"; then
        echo "check-scaling: the report on $sets file sets changed once the outputs existed" >&2
        exit 1
    fi
done
if awk -v r="$last_ratio" -v m="$ratio_allowed" 'BEGIN { exit !(r > m) }'; then
    echo "check-scaling: depconv-check took $last_ratio times depconv's time (at most $ratio_allowed)" >&2
    exit 1
fi
