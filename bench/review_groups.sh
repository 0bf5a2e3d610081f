#!/usr/bin/env bash
# Review listing: milliseconds per page of 500 groups on a generated job of 100,000
# look-alike groups (REVIEW_GROUPS to change it).
set -euo pipefail
BENCH_BUILD=${BENCH_BUILD:-build-release}
GROUPS_N=${REVIEW_GROUPS:-100000}
bin="$BENCH_BUILD/bench/review_groups_bench"
[ -x "$bin" ] || { echo "review_groups: build the benchmarks first (make bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" "$work" "$GROUPS_N"
