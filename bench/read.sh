#!/usr/bin/env bash
# Reading files as the scan does, beside `b3sum --num-threads 1` over the same files in
# the same run, like with like: our full read alone (every byte read and BLAKE3-hashed,
# which is what b3sum does too), once warm (the files in the page cache before every
# run) and once cold (every file's pages dropped with posix_fadvise before every run,
# for both); then the full read with the metadata reader on top (decoding photos for
# their hashes, which b3sum does not do, so its figure is shown beside, not as a ratio
# of like work); then the light read of each movie and the bytes it takes.
# READ_BENCH_PHOTOS, READ_BENCH_VIDEOS and READ_BENCH_VIDEO_MB size the corpus
# (defaults 300, 8 and 64); READ_BENCH_DIR is where it is made (default: the build folder).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/read_bench"
[ -x "$bin" ] || { echo "read: build the benchmarks first (make bench)" >&2; exit 1; }
command -v b3sum >/dev/null || { echo "read: b3sum is missing" >&2; exit 1; }

work=$(mktemp -d -p "${READ_BENCH_DIR:-$BENCH_BUILD}" readbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin" make "$work" "${READ_BENCH_PHOTOS:-300}" "${READ_BENCH_VIDEOS:-8}" "${READ_BENCH_VIDEO_MB:-64}"
sync

warm() { cat "$work"/* >/dev/null; }
cold() { "$bin" drop "$work"; }
b3sum_s() {  # seconds of b3sum over every file
  local a b
  a=$(date +%s.%N); b3sum --num-threads 1 "$work"/* >/dev/null; b=$(date +%s.%N)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }'
}
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", n / s / 1e6 }'; }

# One like-for-like round after `prepare` (warm or cold) for both sides.
compare() {
  local label=$1 prepare=$2 files bytes ours_s ours_rate b3_s b3_rate
  $prepare
  read -r files bytes ours_s _ ours_rate < <("$bin" hash "$work")
  $prepare
  b3_s=$(b3sum_s)
  b3_rate=$(rate "$bytes" "$b3_s")
  echo "$label:"
  echo "  full read (bytes + BLAKE3):  $ours_s s = $ours_rate MB/s"
  echo "  b3sum --num-threads 1:       $b3_s s = $b3_rate MB/s"
  speed_vs_rate "$label full read" b3sum "$b3_rate" "$ours_rate" MB/s
}

read -r files bytes _ < <("$bin" hash "$work")
echo "corpus: $files files, $bytes bytes"
compare "warm (page cache)" warm
compare "cold (from the disk)" cold

warm
read -r files bytes ours_s files_rate ours_rate < <("$bin" full "$work")
echo "full read + metadata (warm): $ours_s s = $files_rate files/s, $ours_rate MB/s (decodes every photo)"

read -r videos taken per_video light_s < <("$bin" light "$work")
video_bytes=$(du -cb "$work"/*.mov | tail -n1 | cut -f1)
echo "light read: $videos videos, $per_video bytes read per video ($taken of $video_bytes bytes), $light_s s"
