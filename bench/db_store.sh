#!/usr/bin/env bash
# Job database store: 200,000 scan records through db::store_scanned_files, beside the
# sqlite3 command-line tool importing the same rows (CSV) into the same table.
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
ROWS=${ROWS:-200000}
bin="$BENCH_BUILD/bench/db_store"
[ -x "$bin" ] || { echo "db_store: build the benchmarks first (make bench)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "db_store: the sqlite3 tool is missing (apt-get install sqlite3)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ours=$("$bin" "$work" "$ROWS")
echo "$ours"
ours_rate=$(sed -E 's/.*= ([0-9.]+) rows\/s/\1/' <<<"$ours")

# The same settings as the program's connections; the import runs in one transaction.
start=$(date +%s.%N)
sqlite3 "$work/cli.db" \
  "PRAGMA journal_mode=WAL;" "PRAGMA synchronous=NORMAL;" "PRAGMA cache_size=-262144;" \
  ".mode csv" ".import $work/rows.csv files" >/dev/null
end=$(date +%s.%N)
n=$(sqlite3 "$work/cli.db" "SELECT count(*) FROM files")
[ "$n" = "$ROWS" ] || { echo "db_store: sqlite3 imported $n rows, expected $ROWS" >&2; exit 1; }
cli_rate=$(awk -v n="$ROWS" -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", n / (b - a) }')
echo "sqlite3 .import (csv):  $ROWS rows in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') s = $cli_rate rows/s"
speed_vs_rate store_scanned_files "sqlite3 .import" "$cli_rate" "$ours_rate" rows/s
