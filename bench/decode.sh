#!/usr/bin/env bash
# The scan's photo decode on generated 12-megapixel JPEGs: decode at 1/8 plus perceptual
# hash plus capture signature, one photo at a time, beside `djpeg -scale 1/8` (which only
# decodes) over the same files in the same run, with the peak memory of each. The files
# are read into the page cache first, so both figures compare the work, not the disk.
# djpeg runs as one process per file; its start-up is measured on a tiny file and taken
# off. DECODE_BENCH_PHOTOS sizes the corpus (default 24); DECODE_BENCH_DIR is where it is
# made (default: the build folder).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/decode_bench"
[ -x "$bin" ] || { echo "decode: build the benchmarks first (make bench)" >&2; exit 1; }
command -v djpeg >/dev/null || { echo "decode: djpeg is missing (libjpeg-turbo-progs)" >&2; exit 1; }

work=$(mktemp -d -p "${DECODE_BENCH_DIR:-$BENCH_BUILD}" decodebench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin" make "$work" "${DECODE_BENCH_PHOTOS:-24}"
cat "$work"/*.jpg >/dev/null

read -r photos ours_s ours_ms ours_kb < <("$bin" run "$work")

now() { date +%s.%N; }
# djpeg's own start-up, from a 8 x 8 file decoded the same number of times.
head_jpeg="$work/tiny.jpeg"
djpeg -scale 1/8 "$(ls "$work"/*.jpg | head -n1)" | cjpeg -quality 50 >"$head_jpeg" 2>/dev/null || cp "$(ls "$work"/*.jpg | head -n1)" "$head_jpeg"
a=$(now)
for f in "$work"/*.jpg; do djpeg -scale 1/8 -outfile /dev/null "$head_jpeg"; done
b=$(now)
for f in "$work"/*.jpg; do djpeg -scale 1/8 -outfile /dev/null "$f"; done
c=$(now)
dj_ms=$(awk -v a="$a" -v b="$b" -v c="$c" -v n="$photos" 'BEGIN { v = ((c - b) - (b - a)) / n * 1000; if (v < 0) v = 0; printf "%.2f", v }')
dj_kb="-"
if [ -x /usr/bin/time ]; then
  dj_kb=$(/usr/bin/time -f %M djpeg -scale 1/8 -outfile /dev/null "$(ls "$work"/*.jpg | head -n1)" 2>&1 >/dev/null | tail -n1)
fi

echo "corpus: $photos JPEGs of 4000 x 3000, $(du -cb "$work"/*.jpg | tail -n1 | cut -f1) bytes"
echo "decode 1/8 + hash + signature: $ours_ms ms/photo ($ours_s s), peak RSS ${ours_kb} KiB"
echo "djpeg -scale 1/8:              $dj_ms ms/photo (start-up taken off), peak RSS ${dj_kb} KiB"
speed_vs "decode 1/8 + hash + signature, $photos photos" "djpeg -scale 1/8" \
  "$(awk -v v="$dj_ms" -v n="$photos" 'BEGIN { printf "%.3f", v * n / 1000 }')" \
  "$(awk -v v="$ours_ms" -v n="$photos" 'BEGIN { printf "%.3f", v * n / 1000 }')"
