#!/usr/bin/env bash
# Naming files in the plan: 100,000 assets under 500 clashing names in five folders get
# their unique library paths, beside `sort -f | uniq -ci` of the same names (a standard
# tool that only groups the clashing names) in the same run; then 100,000 positions are
# named with the place table. ORGANIZE_BENCH_ASSETS changes the asset count.
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/organize_place_bench"
[ -x "$bin" ] || { echo "organize_place: build the benchmarks first (make bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

read -r files place_s named geo_s < <("$bin" "$work/names.txt" "${ORGANIZE_BENCH_ASSETS:-100000}")
a=$(date +%s.%N)
LC_ALL=C sort -f "$work/names.txt" | uniq -ci >/dev/null
b=$(date +%s.%N)
ref_s=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }')

echo "place_files, $files files:          $place_s s"
echo "sort -f | uniq -ci of the names:    $ref_s s"
speed_vs place_files "sort -f | uniq -ci" "$ref_s" "$place_s"
echo "nearest_place, 100000 positions ($named named): $geo_s s"
