#!/bin/sh
# `make demo`: converts an example in a scratch directory, shows depconv's
# console output and exit status, the first records of every file depconv
# wrote there (not the inputs), and draws the figures of the population files
# and ion tables.
# Arguments: the depconv program, the example's input directory, the scratch
# directory (emptied first), the plotting tool.
set -u
depconv=$1 input=$2 demo=$3 plot=$4
shown_records=10

rm -rf "$demo" && mkdir -p "$demo" || exit 1
cp "$input"/* "$demo"/ || exit 1
inputs=$(cd "$demo" && ls)

echo "== depconv in $demo (console output:)"
depconv_path=$(cd "$(dirname "$depconv")" && pwd)/$(basename "$depconv")
(cd "$demo" && "$depconv_path")
status=$?
echo "== exit status $status"

written=""
for f in $(cd "$demo" && ls); do
    case " $(echo $inputs) " in *" $f "*) continue ;; esac
    written="$written $f"
    records=$(wc -l <"$demo/$f")
    echo "== $demo/$f: $records records, the first $shown_records:"
    head -n "$shown_records" "$demo/$f"
done

tables=""
for f in $written; do
    [ "$f" = comp.lst ] || tables="$tables $demo/$f"
done
if [ -z "$tables" ]; then
    echo "== no population file or ion table to draw"
    exit "$status"
fi
# One plotting process per file, side by side: most of their time is
# matplotlib's start. The tool says itself how to get matplotlib when no
# Python has it (exit status 3); the demo goes on without figures then.
plot_status=0
count=0
for table in $tables; do
    count=$((count + 1))
    ("$plot" -o "$demo/figures" "$table" >"$demo/plot-$count.log" 2>&1; echo $? >"$demo/plot-$count.status") &
done
wait
for n in $(seq 1 "$count"); do
    s=$(cat "$demo/plot-$n.status")
    if [ "$s" -ne 0 ] && [ "$plot_status" -eq 0 ]; then
        plot_status=$s
        cat "$demo/plot-$n.log"
    fi
    rm -f "$demo/plot-$n.status" "$demo/plot-$n.log"
done
if [ "$plot_status" -eq 0 ]; then
    echo "== figures:"
    for figure in "$demo"/figures/*; do echo "   $figure"; done
elif [ "$plot_status" -eq 3 ]; then
    echo "== no figures: install matplotlib for Python 3 (apt-get install python3-matplotlib), then make demo again"
else
    echo "== depconv-plot exit status $plot_status"
    exit "$plot_status"
fi
exit "$status"
