#!/usr/bin/env bash
# Reading files as the scan does: full reads (BLAKE3 of every byte) plus the metadata
# reader over a generated set of JPEG photos and movies, beside `b3sum --num-threads 1`
# over the same files in the same run (warm page cache for both, so the figures compare
# the work, not the disk); then the light read of each movie and the bytes it takes.
# READ_BENCH_PHOTOS, READ_BENCH_VIDEOS and READ_BENCH_VIDEO_MB size the corpus
# (defaults 300, 8 and 64); READ_BENCH_DIR is where it is made (default: the build folder).
set -euo pipefail
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/read_bench"
[ -x "$bin" ] || { echo "read: build the benchmarks first (make bench)" >&2; exit 1; }
command -v b3sum >/dev/null || { echo "read: b3sum is missing" >&2; exit 1; }

work=$(mktemp -d -p "${READ_BENCH_DIR:-$BENCH_BUILD}" readbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin" make "$work" "${READ_BENCH_PHOTOS:-300}" "${READ_BENCH_VIDEOS:-8}" "${READ_BENCH_VIDEO_MB:-64}"
cat "$work"/* >/dev/null

read -r files bytes ours_s files_rate ours_rate < <("$bin" full "$work")
a=$(date +%s.%N)
b3sum --num-threads 1 "$work"/* >/dev/null
b=$(date +%s.%N)
b3_s=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }')
b3_rate=$(awk -v n="$bytes" -v s="$b3_s" 'BEGIN { printf "%.1f", n / s / 1e6 }')
b3_files=$(awk -v n="$files" -v s="$b3_s" 'BEGIN { printf "%.1f", n / s }')

echo "corpus: $files files, $bytes bytes"
echo "full read + metadata:   $ours_s s = $files_rate files/s, $ours_rate MB/s"
echo "b3sum --num-threads 1:  $b3_s s = $b3_files files/s, $b3_rate MB/s"
awk -v o="$ours_rate" -v r="$b3_rate" 'BEGIN { printf "ratio full read / b3sum: %.2f\n", o / r }'

read -r videos taken per_video light_s < <("$bin" light "$work")
video_bytes=$(du -cb "$work"/*.mov | tail -n1 | cut -f1)
echo "light read: $videos videos, $per_video bytes read per video ($taken of $video_bytes bytes), $light_s s"
