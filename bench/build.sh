#!/usr/bin/env bash
# A whole library build (copy with the default workers, read-back from the disk, proof
# rows, manifests, receipt) beside `cp -r` of the same files, a sync of each copy and
# `b3sum` of the copies, in the same run and like for like: both cold (the sources
# dropped from the page cache before each run, and the copies read back from the disk:
# ours drop them themselves, the reference's are dropped after its sync, untimed).
# The build's figures besides its speed: the events the page would receive (at most 4 a
# second), the bytes read from the disk per source byte (read_bytes of /proc/self/io;
# 2.0 = one read to copy and one to prove), and its peak memory.
# Default size: BUILD_BENCH_PHOTOS (2000) photos of about BUILD_BENCH_PHOTO_KB (300) KB
# and BUILD_BENCH_VIDEOS (6) videos of BUILD_BENCH_VIDEO_MB (100) MB; LU_BENCH_FULL=1
# takes 20,000 photos and 200 videos (about 26 GB, twice over on the disk).
# BUILD_BENCH_ROUNDS (default 2) rounds of reference and build taking turns, medians
# compared; BUILD_BENCH_DIR the folder for the corpus and the libraries (default: the
# benchmark build folder, on a real disk).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/build_bench"
[ -x "$bin" ] || { echo "build: build the benchmarks first (make bench)" >&2; exit 1; }
for tool in cp b3sum find xargs sync df; do
  command -v "$tool" >/dev/null || { echo "build: $tool is missing" >&2; exit 1; }
done

if [ "${LU_BENCH_FULL:-0}" = 1 ]; then
  photos=20000 photo_kb=300 videos=200 video_mb=100 size="full (LU_BENCH_FULL=1)"
else
  photos=${BUILD_BENCH_PHOTOS:-2000} photo_kb=${BUILD_BENCH_PHOTO_KB:-300}
  videos=${BUILD_BENCH_VIDEOS:-6} video_mb=${BUILD_BENCH_VIDEO_MB:-100}
  size="default, smaller than the full 20,000 photos and 200 videos of 100 MB (LU_BENCH_FULL=1)"
fi

work=$(realpath "$(mktemp -d -p "${BUILD_BENCH_DIR:-$BENCH_BUILD}" buildbench.XXXXXX)")
trap 'rm -rf "$work"' EXIT
# The corpus, one library and the reference's copy at most live at once.
need=$(( (photos * photo_kb * 1024 + videos * video_mb * 1048576) * 2 + (1 << 30) ))
avail=$(df --output=avail -B1 "$work" | tail -1)
if [ "$avail" -lt "$need" ]; then
  echo "build: needs $((need >> 30)) GiB free in $work, has $((avail >> 30)) GiB" >&2
  exit 1
fi

"$bin" gen "$work/src" "$photos" "$photo_kb" "$videos" "$video_mb"
"$bin" job "$work/src" "$work/db0" "$work/lib"
files=$(find "$work/src" -type f | wc -l)
bytes=$(find "$work/src" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
echo "corpus: $files files ($photos photos of about $photo_kb KB, $videos videos of $video_mb MB), $bytes bytes; size: $size"
echo "cold on both sides: the sources are read from the disk, and so are the copies being proven"

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# cp -r, a sync of each copy, b3sum of the copies (read from the disk, as ours are).
reference() {
  rm -rf "$work/lib-cp"; sync; "$bin" evict "$work/src"
  local a b c d
  a=$(now)
  cp -r "$work/src" "$work/lib-cp"
  find "$work/lib-cp" -type f -print0 | xargs -0 sync
  b=$(now)
  "$bin" evict "$work/lib-cp"
  c=$(now)
  find "$work/lib-cp" -type f -print0 | xargs -0 b3sum >/dev/null
  d=$(now)
  rm -rf "$work/lib-cp"
  awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" 'BEGIN { printf "%.3f", (b - a) + (d - c) }'
}

# One whole build on a fresh copy of the job, into an empty library; its figures line.
ours() {
  rm -rf "$work/lib" "$work/db"; cp -r "$work/db0" "$work/db"; mkdir "$work/lib"; sync
  "$bin" evict "$work/src"
  "$bin" run "$work/db"
}

rounds=${BUILD_BENCH_ROUNDS:-2}
ref_all=() ours_all=() line=""
for ((r = 1; r <= rounds; r++)); do
  ref=$(reference)
  line=$(ours)
  read -r s n b events most read_b rchar peak start <<<"$line"
  [ "$n" = "$files" ] && [ "$b" = "$bytes" ] || { echo "build: built $n files, $b bytes" >&2; exit 1; }
  copies=$(find "$work/lib" -type f \( -name '*.JPG' -o -name '*.MOV' \) | wc -l)
  [ "$copies" = "$files" ] || { echo "build: the library holds $copies copies of $files files" >&2; exit 1; }
  ref_all+=("$ref") ours_all+=("$s")
  echo "round $r: reference $ref s, build $s s"
done
ref_s=$(median "${ref_all[@]}")
ours_s=$(median "${ours_all[@]}")
speed_vs "whole build, default workers (aim 0.80x)" "cp -r, sync of each copy, b3sum" "$ref_s" "$ours_s"

# The figures of the last build.
read -r s n b events most read_b rchar peak start <<<"$line"
awk -v e="$events" -v s="$s" -v m="$most" 'BEGIN {
  printf "events of the build: %d in %.1f s = %.2f a second, at most %d in any one second (aim: at most 4)\n", e, s, e / s, m }'
awk -v r="$read_b" -v c="$rchar" -v n="$bytes" 'BEGIN {
  if (r > 0) printf "read from the disk per source byte: %.3f (read_bytes; read calls %.3f)\n", r / n, c / n
  else printf "read per source byte: %.3f (read calls: this file system keeps no read_bytes)\n", c / n }'
# What the build may hold: the database's page cache (256 MiB), each copy worker's
# buffer and the eight read-backs' 4 MiB buffers.
awk -v p="$peak" -v s="$start" 'BEGIN {
  allowed = 256 + 4 * 4 + 8 * 4
  printf "peak memory: %.0f MiB, %.0f MiB over the %.0f MiB at the start (buffers allowed: %d MiB = database cache 256 + 4 workers x 4 + 8 read-backs x 4): %s\n",
    p / 1024, (p - s) / 1024, s / 1024, allowed, ((p - s) / 1024 <= allowed) ? "within" : "OVER" }'
