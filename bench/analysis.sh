#!/usr/bin/env bash
# The whole analysis of a generated job of ANALYSIS_PHOTOS photos (default 20000): unique
# scenes, exact copies, re-saved and smaller copies, bursts. Prints each phase's time and
# the peak memory of the analysis, beside b3sum reading every photo of the same corpus
# (the least any comparison that looks at the files must do), warm page cache for both.
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
PHOTOS=${ANALYSIS_PHOTOS:-20000}
bin="$BENCH_BUILD/bench/analysis_bench"
[ -x "$bin" ] || { echo "analysis: build the benchmarks first (make bench)" >&2; exit 1; }
command -v b3sum >/dev/null || { echo "analysis: b3sum is missing (scripts/bootstrap)" >&2; exit 1; }

work=$(realpath "$(mktemp -d -p "${ANALYSIS_BENCH_DIR:-$BENCH_BUILD}" analysisbench.XXXXXX)")
trap 'rm -rf "$work"' EXIT
"$bin" make "$work/corpus" "$PHOTOS"
"$bin" scan "$work/corpus" "$work/data"
find "$work/corpus" -type f -exec cat {} + >/dev/null

start=$(date +%s.%N)
ours=$("$bin" analyse "$work/data")
end=$(date +%s.%N)
echo "$ours"
ours_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')

start=$(date +%s.%N)
find "$work/corpus" -type f -print0 | xargs -0 b3sum >/dev/null
end=$(date +%s.%N)
b3_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
bytes=$(du -sb "$work/corpus" | cut -f1)
echo "b3sum over the same $PHOTOS photos ($bytes bytes): $b3_s s"
speed_vs "whole analysis" b3sum "$b3_s" "$ours_s"
