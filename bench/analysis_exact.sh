#!/usr/bin/env bash
# Analysis, first half: load, asset joining and exact-copy groups over generated media
# records, beside the sqlite3 command-line tool grouping the same rows by content key.
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
FILES=${FILES:-500000}
bin="$BENCH_BUILD/bench/analysis_exact_bench"
[ -x "$bin" ] || { echo "analysis_exact: build the benchmarks first (make bench)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "analysis_exact: the sqlite3 tool is missing (apt-get install sqlite3)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ours=$("$bin" "$work" "$FILES")
echo "$ours"
ours_s=$(sed -nE 's/.*total ([0-9.]+) s.*/\1/p' <<<"$ours")

start=$(date +%s.%N)
groups=$(sqlite3 "$work/bench.db" \
  "SELECT count(*) FROM (SELECT coalesce(blake3, 'u' || light_key) k FROM files GROUP BY k HAVING count(*) > 1)")
end=$(date +%s.%N)
cli_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
echo "sqlite3 GROUP BY content key: $groups groups in $cli_s s"
speed_vs "load+assets+exact" "sqlite3 group by" "$cli_s" "$ours_s"
