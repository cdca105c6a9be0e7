#!/bin/sh
# End-to-end measurement of depconv against its system-call floor, and of
# depconv --buffered against the floor of the same bytes in 64 KiB writes.
#
#   bench/bench_e2e.sh BUILD_DIR
#
# BUILD_DIR holds depconv, make-max-case, syscall-floor and run-measured
# (a Release build). Settings from the environment:
#   REPS        runs of each program on the maximum case (default 10)
#   MAX_SETS    file sets of the maximum case (default 10)
#   SCALE_SETS  file-set counts of the scaling table (default "1 10 100")
#   SCALE_REPS  runs of each program per scaling point (default 5)
#   BUFFERED_REPS  runs of each program in the buffered comparison (default REPS)
#   BASELINE    another depconv binary (an earlier build) to run alternately
#               with depconv and the floor on the maximum case; its outputs
#               must be the same bytes
#   SHAPES      the shapes of the per-shape table (default "today wide silicon
#               mixed", see make-max-case); each at MAX_SETS file sets,
#               SHAPE_REPS alternating runs (default REPS)
#   CALLGRIND   1: also count the instructions of one --buffered run of each
#               build per shape under valgrind's callgrind
# Work files go to BUILD_DIR/e2e; the tables are printed and also kept in
# BUILD_DIR/e2e/summary.txt.
set -eu

build=$(cd "${1:?usage: bench_e2e.sh BUILD_DIR}" && pwd)
reps=${REPS:-10}
max_sets=${MAX_SETS:-10}
scale_sets=${SCALE_SETS:-1 10 100}
scale_reps=${SCALE_REPS:-5}
baseline=${BASELINE:-}
buffered_reps=${BUFFERED_REPS:-$reps}
shapes=${SHAPES-today wide silicon mixed}
shape_reps=${SHAPE_REPS:-$reps}
callgrind=${CALLGRIND:-0}
examples=$(cd "$(dirname "$0")/../examples/silicon/input" && pwd)
work=$build/e2e
mkdir -p "$work"
summary=$work/summary.txt
: > "$summary"

say() { echo "$@" | tee -a "$summary"; }

# Median of one key=value field over the lines of a result file.
median() {
    sed -n "s/.* $2=\([^ ]*\).*/\1/p; s/^$2=\([^ ]*\).*/\1/p" "$1" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.10g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Every run must have ended with status 0.
check_status() {
    if grep -v ' status=0$' "$1" > /dev/null; then
        echo "bench-e2e: a run in $1 did not end with status 0:" >&2
        grep -v ' status=0$' "$1" >&2
        exit 1
    fi
}

# prepare SETS: generates the case, runs depconv once for the reference
# outputs and the floor once, and checks that the floor wrote the same bytes.
# With a second argument, the case of that shape (make-max-case --shape),
# in case<SHAPE><SETS>.
prepare() {
    sets=$1
    shape=${2:-}
    case_dir=$work/case$shape$sets
    floor_dir=$work/floor$shape$sets
    sets=$shape$sets
    if [ ! -f "$case_dir/bench-manifest.txt" ] || ! grep -q "^file_sets ${sets#$shape}\$" "$case_dir/bench-manifest.txt"; then
        rm -rf "$case_dir"
        if [ -n "$shape" ]; then
            "$build/make-max-case" --shape "$shape" --values "$examples/dep_t4500g150.dat" \
                --values "$examples/dep_t5780g444.dat" "${sets#$shape}" "$case_dir"
        else
            "$build/make-max-case" "$sets" "$case_dir"
        fi
    fi
    mkdir -p "$floor_dir"
    : > "$work/warmup.txt"
    "$build/run-measured" --cwd "$case_dir" --stdout "$work/ref$sets.stdout" --stderr "$work/ref$sets.stderr" \
        --result "$work/warmup.txt" -- "$build/depconv"
    if ! grep -q ' status=0$' "$work/warmup.txt" || [ "$(tail -n 1 "$work/ref$sets.stdout")" != " finish" ]; then
        echo "bench-e2e: depconv does not convert the $sets-set case yet:" >&2
        cat "$work/warmup.txt" >&2
        tail -n 5 "$work/ref$sets.stderr" >&2
        exit 1
    fi
    "$build/run-measured" --cwd "$floor_dir" --stdout "$work/floor$sets.stdout" --stderr "$work/floor$sets.stderr" \
        --result "$work/warmup.txt" --excluded "$work/excluded$sets.txt" -- \
        "$build/syscall-floor" "$case_dir" "$work/ref$sets.stdout" "$work/ref$sets.stderr" "$work/excluded$sets.txt"
    check_status "$work/warmup.txt"
    for f in $(cd "$floor_dir" && ls); do
        cmp -s "$case_dir/$f" "$floor_dir/$f" || { echo "bench-e2e: floor wrote a different $f" >&2; exit 1; }
    done
    cmp -s "$work/ref$sets.stdout" "$work/floor$sets.stdout" &&
        cmp -s "$work/ref$sets.stderr" "$work/floor$sets.stderr" ||
        { echo "bench-e2e: floor console or diagnostics differ" >&2; exit 1; }
}

# measure SETS REPS: alternating runs, results in depconvSETS.txt and floorSETS.txt.
measure() {
    sets=$1
    n=$2
    case_dir=$work/case$sets
    floor_dir=$work/floor$sets
    with_baseline=${3:-}
    : > "$work/depconv$sets.txt"
    : > "$work/floor$sets.txt"
    : > "$work/baseline$sets.txt"
    i=0
    while [ "$i" -lt "$n" ]; do
        if [ -n "$with_baseline" ]; then
            "$build/run-measured" --cwd "$case_dir" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
                --result "$work/baseline$sets.txt" -- "$with_baseline"
        fi
        "$build/run-measured" --cwd "$case_dir" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
            --result "$work/depconv$sets.txt" -- "$build/depconv"
        "$build/run-measured" --cwd "$floor_dir" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
            --result "$work/floor$sets.txt" --excluded "$work/excluded$sets.txt" -- \
            "$build/syscall-floor" "$case_dir" "$work/ref$sets.stdout" "$work/ref$sets.stderr" "$work/excluded$sets.txt"
        i=$((i + 1))
    done
    check_status "$work/depconv$sets.txt"
    check_status "$work/floor$sets.txt"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "nan" }'; }

# The processor count and model, from /proc/cpuinfo on Linux and sysctl on macOS.
cpu_count=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo "?")
if [ -r /proc/cpuinfo ]; then
    cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
else
    cpu_model=$(sysctl -n machdep.cpu.brand_string 2>/dev/null || uname -m)
fi
say "machine: $cpu_count CPUs, $cpu_model"
say ""

prepare "$max_sets"
if [ -n "$baseline" ]; then
    # The baseline must write what depconv wrote.
    "$build/run-measured" --cwd "$work/case$max_sets" --stdout "$work/baseline.stdout" --stderr "$work/baseline.stderr" \
        --result "$work/warmup.txt" -- "$baseline"
    cmp -s "$work/baseline.stdout" "$work/ref$max_sets.stdout" ||
        { echo "bench-e2e: the baseline's console differs" >&2; exit 1; }
    for f in $(cd "$work/floor$max_sets" && ls); do
        cmp -s "$work/case$max_sets/$f" "$work/floor$max_sets/$f" ||
            { echo "bench-e2e: the baseline wrote a different $f" >&2; exit 1; }
    done
    "$build/run-measured" --cwd "$work/case$max_sets" --stdout "$work/ref$max_sets.stdout" --stderr "$work/ref$max_sets.stderr" \
        --result "$work/warmup.txt" -- "$build/depconv"
fi
measure "$max_sets" "$reps" "$baseline"
d=$work/depconv$max_sets.txt
f=$work/floor$max_sets.txt
dw=$(median "$d" wall_s); dc=$(median "$d" cpu_s); dr=$(median "$d" maxrss_kb)
du=$(median "$d" user_s); ds=$(median "$d" sys_s); dp=$(median "$d" minflt)
fw=$(median "$f" wall_s); fc=$(median "$f" cpu_s); fr=$(median "$f" maxrss_kb)
fu=$(median "$f" user_s); fs=$(median "$f" sys_s); fp=$(median "$f" minflt)
row() { printf '%-15s %10s %10s %14s %9s %9s %8s' "$@"; }
say "maximum case: $max_sets file sets, $reps alternating runs each, medians"
say "$(row '' 'wall s' 'user+sys s' 'peak RSS KiB' 'user s' 'sys s' 'minflt')"
say "$(row depconv "$dw" "$dc" "$dr" "$du" "$ds" "$dp")"
say "$(row floor "$fw" "$fc" "$fr" "$fu" "$fs" "$fp")"
say "$(row depconv/floor "$(ratio "$dw" "$fw")" "$(ratio "$dc" "$fc")" "$(ratio "$dr" "$fr")" '' '' '')"
if [ -n "$baseline" ]; then
    b=$work/baseline$max_sets.txt
    check_status "$b"
    bw=$(median "$b" wall_s); bc=$(median "$b" cpu_s); br=$(median "$b" maxrss_kb)
    say "$(row baseline "$bw" "$bc" "$br" "$(median "$b" user_s)" "$(median "$b" sys_s)" "$(median "$b" minflt)")"
    say "$(row baseline/floor "$(ratio "$bw" "$fw")" "$(ratio "$bc" "$fc")" "$(ratio "$br" "$fr")" '' '' '')"
    say "$(row depconv/baseline "$(ratio "$dw" "$bw")" "$(ratio "$dc" "$bc")" "$(ratio "$dr" "$br")" '' '' '')"
fi
# verdict RATIO [LIMIT]: whether the ratio is within its limit (1.10 unless given).
verdict() { awk -v r="$1" -v t="${2:-1.10}" 'BEGIN { print (r <= t ? "met" : "not met") }'; }
say "targets: wall within 1.10x the floor's: $(verdict "$(ratio "$dw" "$fw")"); peak RSS within 1.10x: $(verdict "$(ratio "$dr" "$fr")")"
say ""

# The buffered mode on the maximum case: depconv, depconv --buffered and the
# gathered floor in turn; the buffered run and the gathered floor must write
# the reference bytes.
case_dir=$work/case$max_sets
bdir=$work/buffered$max_sets
gdir=$work/gathered$max_sets
odir=$work/in_order$max_sets
rm -rf "$bdir" "$gdir" "$odir"
mkdir -p "$bdir" "$gdir" "$odir"
cp "$case_dir"/* "$bdir"/
: > "$work/warmup.txt"
"$build/run-measured" --cwd "$bdir" --stdout "$work/buffered.stdout" --stderr "$work/buffered.stderr" \
    --result "$work/warmup.txt" -- "$build/depconv" --buffered
"$build/run-measured" --cwd "$gdir" --stdout "$work/gathered.stdout" --stderr "$work/gathered.stderr" \
    --result "$work/warmup.txt" --excluded "$work/excludedg.txt" -- \
    "$build/syscall-floor" --gathered "$case_dir" "$work/ref$max_sets.stdout" "$work/ref$max_sets.stderr" "$work/excludedg.txt"
"$build/run-measured" --cwd "$odir" --stdout "$work/in_order.stdout" --stderr "$work/in_order.stderr" \
    --result "$work/warmup.txt" --excluded "$work/excludedo.txt" -- \
    "$build/syscall-floor" --gathered-in-order "$case_dir" "$work/ref$max_sets.stdout" "$work/ref$max_sets.stderr" "$work/excludedo.txt"
check_status "$work/warmup.txt"
for f in $(cd "$work/floor$max_sets" && ls); do
    cmp -s "$case_dir/$f" "$bdir/$f" || { echo "bench-e2e: depconv --buffered wrote a different $f" >&2; exit 1; }
    cmp -s "$case_dir/$f" "$gdir/$f" || { echo "bench-e2e: the gathered floor wrote a different $f" >&2; exit 1; }
    cmp -s "$case_dir/$f" "$odir/$f" || { echo "bench-e2e: the in-order gathered floor wrote a different $f" >&2; exit 1; }
done
# (the diagnostics name the files of the directory the run was in)
for stream in stdout stderr; do
    sed "s|$bdir/|$case_dir/|g" "$work/buffered.$stream" | cmp -s "$work/ref$max_sets.$stream" - ||
        { echo "bench-e2e: depconv --buffered's $stream differs" >&2; exit 1; }
done
: > "$work/plain_b.txt"
: > "$work/buffered_b.txt"
: > "$work/gathered_b.txt"
: > "$work/in_order_b.txt"
i=0
while [ "$i" -lt "$buffered_reps" ]; do
    "$build/run-measured" --cwd "$case_dir" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
        --result "$work/plain_b.txt" -- "$build/depconv"
    "$build/run-measured" --cwd "$bdir" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
        --result "$work/buffered_b.txt" -- "$build/depconv" --buffered
    "$build/run-measured" --cwd "$gdir" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
        --result "$work/gathered_b.txt" --excluded "$work/excludedg.txt" -- \
        "$build/syscall-floor" --gathered "$case_dir" "$work/ref$max_sets.stdout" "$work/ref$max_sets.stderr" "$work/excludedg.txt"
    "$build/run-measured" --cwd "$odir" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
        --result "$work/in_order_b.txt" --excluded "$work/excludedo.txt" -- \
        "$build/syscall-floor" --gathered-in-order "$case_dir" "$work/ref$max_sets.stdout" "$work/ref$max_sets.stderr" "$work/excludedo.txt"
    i=$((i + 1))
done
for r in plain_b buffered_b gathered_b in_order_b; do check_status "$work/$r.txt"; done
spread() { sed -n "s/.* $2=\([^ ]*\).*/\1/p; s/^$2=\([^ ]*\).*/\1/p" "$1" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
pw=$(median "$work/plain_b.txt" wall_s)
bw=$(median "$work/buffered_b.txt" wall_s)
gw=$(median "$work/gathered_b.txt" wall_s)
ow=$(median "$work/in_order_b.txt" wall_s)
say "buffered mode: maximum case, $max_sets file sets, $buffered_reps alternating runs each, medians (min-max)"
say "$(printf '%-24s %10s %19s %10s %10s %9s' '' 'wall s' 'wall min-max' 'user s' 'sys s' 'RSS KiB')"
for r in plain_b:depconv buffered_b:'depconv --buffered' gathered_b:'gathered floor' in_order_b:'in-order gathered floor'; do
    file=$work/${r%%:*}.txt
    say "$(printf '%-24s %10s %19s %10s %10s %9s' "${r#*:}" "$(median "$file" wall_s)" "$(spread "$file" wall_s)" \
        "$(median "$file" user_s)" "$(median "$file" sys_s)" "$(median "$file" maxrss_kb)")"
done
say "buffered/default wall: $(ratio "$bw" "$pw"); buffered/gathered floor wall: $(ratio "$bw" "$gw")"
# The same floor with the buffered mode's own write points (every file's
# records before each console and diagnostic line): what the mode must cost
# even with no conversion work at all, and the floor its target is set by.
say "in-order gathered floor/default wall: $(ratio "$ow" "$pw")"
say "buffered/in-order gathered floor wall: $(ratio "$bw" "$ow") (target <= 1.6: $(verdict "$(ratio "$bw" "$ow")" 1.6))"
say ""

# The per-shape table: for each shape of values, alternating runs of
# depconv and the one-write floor, depconv --buffered and the in-order
# gathered floor, and the build without accelerators with --buffered; every
# run must write the reference bytes.
if [ -n "$shapes" ]; then
    say "per shape: $max_sets file sets, $shape_reps alternating runs each, medians of user+sys (wall) seconds"
    say "$(printf '%-8s %-20s %-20s %-20s' shape 'default/floor' 'buffered/in-order' 'accelerated/off')"
fi
for shape in $shapes; do
    prepare "$max_sets" "$shape"
    tag=$shape$max_sets
    case_dir=$work/case$tag
    for d in buffered in_order off; do rm -rf "$work/$d$tag"; mkdir -p "$work/$d$tag"; done
    cp "$case_dir"/* "$work/buffered$tag"/
    cp "$case_dir"/* "$work/off$tag"/
    : > "$work/warmup.txt"
    "$build/run-measured" --cwd "$work/buffered$tag" --stdout "$work/buffered.stdout" --stderr "$work/buffered.stderr" \
        --result "$work/warmup.txt" -- "$build/depconv" --buffered
    "$build/run-measured" --cwd "$work/off$tag" --stdout "$work/off.stdout" --stderr "$work/off.stderr" \
        --result "$work/warmup.txt" -- "$build/depconv_without_accelerators" --buffered
    "$build/run-measured" --cwd "$work/in_order$tag" --stdout "$work/in_order.stdout" --stderr "$work/in_order.stderr" \
        --result "$work/warmup.txt" --excluded "$work/excludedo$tag.txt" -- \
        "$build/syscall-floor" --gathered-in-order "$case_dir" "$work/ref$tag.stdout" "$work/ref$tag.stderr" "$work/excludedo$tag.txt"
    check_status "$work/warmup.txt"
    for f in $(cd "$work/floor$tag" && ls); do
        for d in buffered off in_order; do
            cmp -s "$case_dir/$f" "$work/$d$tag/$f" || { echo "bench-e2e: $d ($shape) wrote a different $f" >&2; exit 1; }
        done
    done
    for d in buffered off; do
        for stream in stdout stderr; do
            sed "s|$work/$d$tag/|$case_dir/|g" "$work/$d.$stream" | cmp -s "$work/ref$tag.$stream" - ||
                { echo "bench-e2e: $d ($shape): $stream differs" >&2; exit 1; }
        done
    done
    for r in plain floor buffered in_order off; do : > "$work/${r}_$tag.txt"; done
    i=0
    while [ "$i" -lt "$shape_reps" ]; do
        "$build/run-measured" --cwd "$case_dir" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
            --result "$work/plain_$tag.txt" -- "$build/depconv"
        "$build/run-measured" --cwd "$work/floor$tag" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
            --result "$work/floor_$tag.txt" --excluded "$work/excluded$tag.txt" -- \
            "$build/syscall-floor" "$case_dir" "$work/ref$tag.stdout" "$work/ref$tag.stderr" "$work/excluded$tag.txt"
        "$build/run-measured" --cwd "$work/buffered$tag" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
            --result "$work/buffered_$tag.txt" -- "$build/depconv" --buffered
        "$build/run-measured" --cwd "$work/in_order$tag" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
            --result "$work/in_order_$tag.txt" --excluded "$work/excludedo$tag.txt" -- \
            "$build/syscall-floor" --gathered-in-order "$case_dir" "$work/ref$tag.stdout" "$work/ref$tag.stderr" "$work/excludedo$tag.txt"
        "$build/run-measured" --cwd "$work/off$tag" --stdout "$work/run.stdout" --stderr "$work/run.stderr" \
            --result "$work/off_$tag.txt" -- "$build/depconv_without_accelerators" --buffered
        i=$((i + 1))
    done
    for r in plain floor buffered in_order off; do check_status "$work/${r}_$tag.txt"; done
    pair() {
        printf '%s (%s)' "$(ratio "$(median "$work/$1_$tag.txt" cpu_s)" "$(median "$work/$2_$tag.txt" cpu_s)")" \
            "$(ratio "$(median "$work/$1_$tag.txt" wall_s)" "$(median "$work/$2_$tag.txt" wall_s)")"
    }
    say "$(printf '%-8s %-20s %-20s %-20s' "$shape" "$(pair plain floor)" "$(pair buffered in_order)" "$(pair buffered off)")"
    if [ "$callgrind" = 1 ]; then
        instructions() {
            rm -rf "$work/cg"; mkdir -p "$work/cg"; cp "$case_dir"/* "$work/cg"/
            (cd "$work/cg" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" --buffered \
                > /dev/null 2> "$work/cg.txt")
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg.txt"
        }
        ia=$(instructions "$build/depconv")
        io=$(instructions "$build/depconv_without_accelerators")
        say "$(printf '%-8s instructions --buffered: accelerated %s, off %s, accelerated/off %s' "$shape" "$ia" "$io" "$(ratio "$ia" "$io")")"
    fi
done
[ -z "$shapes" ] || say "targets: default/floor <= 1.10, buffered/in-order <= 1.6, accelerated/off <= 0.9 (user+sys)"
[ -z "$shapes" ] || say ""

say "scaling: maximum-size file sets, $scale_reps alternating runs each, medians"
say "(extra: depconv's user+sys time beyond the floor's, per file set)"
say "$(printf '%9s %12s %12s %12s %12s %7s %11s %9s' 'file sets' 'depconv s' 'ms per set' 'floor s' 'ms per set' 'ratio' 'extra ms' 'RSS KiB')"
for sets in $scale_sets; do
    if [ "$sets" = "$max_sets" ] && [ "$scale_reps" -le "$reps" ]; then
        : # the maximum-case runs serve this point
    else
        prepare "$sets"
        measure "$sets" "$scale_reps"
    fi
    dw=$(median "$work/depconv$sets.txt" wall_s)
    fw=$(median "$work/floor$sets.txt" wall_s)
    dc=$(median "$work/depconv$sets.txt" cpu_s)
    fc=$(median "$work/floor$sets.txt" cpu_s)
    dr=$(median "$work/depconv$sets.txt" maxrss_kb)
    per_set() { awk -v w="$1" -v n="$sets" 'BEGIN { printf "%.2f", 1000 * w / n }'; }
    say "$(printf '%9s %12s %12s %12s %12s %7s %11s %9s' "$sets" "$dw" "$(per_set "$dw")" "$fw" \
        "$(per_set "$fw")" "$(ratio "$dw" "$fw")" \
        "$(awk -v d="$dc" -v f="$fc" -v n="$sets" 'BEGIN { printf "%.2f", 1000 * (d - f) / n }')" "$dr")"
    first_sets=${first_sets:-$sets}
    first_dw=${first_dw:-$dw}
    first_fw=${first_fw:-$fw}
    last_sets=$sets
    last_dw=$dw
    last_fw=$fw
done
if [ "$first_sets" != "$last_sets" ]; then
    say "time per file set at $last_sets sets / at $first_sets: depconv $(awk -v a="$last_dw" -v b="$first_dw" -v m="$last_sets" -v n="$first_sets" 'BEGIN { printf "%.3f", (a / m) / (b / n) }'), floor $(awk -v a="$last_fw" -v b="$first_fw" -v m="$last_sets" -v n="$first_sets" 'BEGIN { printf "%.3f", (a / m) / (b / n) }')"
fi
