#!/usr/bin/env bash
# Source walk: sources::walk_source over a generated tree of WALK_ENTRIES files (default
# 500,000) with 1 and 8 listing prefetch workers, beside GNU `find <root> -printf '%s %T@
# %p\n'` on the same tree in the same run. Warm cache first (each tool once to warm, then
# timed), then cold cache (page, dentry and inode caches dropped before each run) when
# this machine lets us write /proc/sys/vm/drop_caches. WALK_BENCH_DIR sets where the tree
# is made (default: the benchmark build folder, which lies on a real disk).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
ENTRIES=${WALK_ENTRIES:-500000}
bin="$BENCH_BUILD/bench/walk_bench"
[ -x "$bin" ] || { echo "walk: build the benchmarks first (make bench)" >&2; exit 1; }
command -v find >/dev/null || { echo "walk: find is missing" >&2; exit 1; }

work=$(mktemp -d -p "${WALK_BENCH_DIR:-$BENCH_BUILD}" walkbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
root="$work/tree"
"$bin" make "$root" "$ENTRIES"
sync

can_drop=0
if (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then can_drop=1; fi
drop() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# Prints "<entries> <seconds>" for one find run.
find_run() {
  local a b n
  a=$(date +%s.%N)
  n=$(find "$root" -printf '%s %T@ %p\n' | wc -l)
  b=$(date +%s.%N)
  echo "$n $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }')"
}

# One round: ours with 1 and 8 workers, then find; `prep` runs before each timed run.
round() {
  local label=$1 prep=$2 line rate1 rate8 f n s frate
  echo "-- $label cache"
  $prep; line=$("$bin" walk "$root" 1); echo "$line"; rate1=$(sed -E 's/.*= ([0-9]+) entries\/s/\1/' <<<"$line")
  $prep; line=$("$bin" walk "$root" 8); echo "$line"; rate8=$(sed -E 's/.*= ([0-9]+) entries\/s/\1/' <<<"$line")
  $prep; f=$(find_run); n=${f% *}; s=${f#* }
  frate=$(awk -v n="$n" -v s="$s" 'BEGIN { printf "%.0f", n / s }')
  echo "find -printf:           $n entries in $s s = $frate entries/s"
  speed_vs_rate "walk_source, 1 worker" "find -printf" "$frate" "$rate1" entries/s
  speed_vs_rate "walk_source, 8 workers" "find -printf" "$frate" "$rate8" entries/s
}

warm() { :; }
"$bin" walk "$root" 1 >/dev/null; find "$root" -printf '%s %T@ %p\n' >/dev/null
round warm warm
if [ "$can_drop" = 1 ]; then
  round cold drop
else
  echo "-- cold cache: not measured (cannot write /proc/sys/vm/drop_caches here)"
fi
