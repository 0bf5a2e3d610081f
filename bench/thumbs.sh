#!/usr/bin/env bash
# Thumbnails: 320-pixel JPEGs of generated 12-megapixel photos, one thread, beside
# `vipsthumbnail` (libvips-tools) on the same files in the same run, also held to one
# thread (VIPS_CONCURRENCY=1) and run as one process for all files so its start-up is
# paid once. The files are read into the page cache first. THUMBS_BENCH_PHOTOS sizes the
# corpus (default 24); THUMBS_BENCH_DIR is where it is made (default: the build folder).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/thumbs_bench"
maker="$BENCH_BUILD/bench/decode_bench"
[ -x "$bin" ] && [ -x "$maker" ] || { echo "thumbs: build the benchmarks first (make bench)" >&2; exit 1; }
command -v vipsthumbnail >/dev/null || { echo "thumbs: vipsthumbnail is missing (libvips-tools)" >&2; exit 1; }

work=$(mktemp -d -p "${THUMBS_BENCH_DIR:-$BENCH_BUILD}" thumbsbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
work=$(realpath "$work")  # vipsthumbnail reads a relative -o from the input folder
mkdir -p "$work/photos" "$work/vips"
"$maker" make "$work/photos" "${THUMBS_BENCH_PHOTOS:-24}"
cat "$work"/photos/*.jpg >/dev/null

read -r photos ours_s ours_rate ours_kb < <("$bin" "$work/photos" "$work/cache")

now() { date +%s.%N; }
a=$(now)
VIPS_CONCURRENCY=1 vipsthumbnail --size 320 -o "$work/vips/%s.jpg[Q=82]" "$work"/photos/*.jpg
b=$(now)
vips_rate=$(awk -v a="$a" -v b="$b" -v n="$photos" 'BEGIN { printf "%.2f", n / (b - a) }')

echo "corpus: $photos JPEGs of 4000 x 3000, $(du -cb "$work"/photos/*.jpg | tail -n1 | cut -f1) bytes"
echo "thumbs::render_bytes, 320 px:    $ours_rate thumbnails/s per thread ($ours_s s), peak RSS ${ours_kb} KiB"
echo "vipsthumbnail --size 320 (1 thread): $vips_rate thumbnails/s per thread (process start-up included once)"
speed_vs_rate "thumbs::render_bytes, per thread" vipsthumbnail "$vips_rate" "$ours_rate" thumbnails/s
