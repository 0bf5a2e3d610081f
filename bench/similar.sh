#!/usr/bin/env bash
# Candidate clustering of generated perceptual hashes (SIMILAR_BENCH_RECORDS, default
# 500,000): the clusters found, the pair tests made within the bucket cap per second, and
# the memory the clustering adds beside its input. No standard tool groups photos by hash
# bands, so the figures stand alone; all-pairs work for the same records is shown for scale.
set -euo pipefail
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/similar_bench"
[ -x "$bin" ] || { echo "similar: build the benchmarks first (make bench)" >&2; exit 1; }

read -r n clusters hash_pairs burst_links pairs secs rate record_bytes input_kib peak_kib \
  < <("$bin" "${SIMILAR_BENCH_RECORDS:-500000}")
echo "records:                 $n (one Media record: $record_bytes bytes)"
echo "clusters:                $clusters"
echo "hash pairs joined:       $hash_pairs"
echo "burst links:             $burst_links"
echo "pair tests within cap:   $pairs"
awk -v n="$n" -v p="$pairs" 'BEGIN { printf "all pairs would be:      %.0f (%.0f times as many)\n", n * (n - 1) / 2, n * (n - 1) / 2 / p }'
echo "time:                    $secs s"
echo "pair tests per second:   $rate"
echo "input records resident:  $((input_kib / 1024)) MiB"
echo "clustering peak added:   $((peak_kib / 1024)) MiB"
