#!/usr/bin/env bash
# Share cards: the collage's four pictures made from 1600-pixel thumbnails (once per
# photo), then every kind and size rendered to PNG with those four photos (embedded
# Nunito), median of five renders, beside rsvg-convert (librsvg2-bin) rasterising the
# same SVG documents in the same run; then the life map of a job of
# 500,000 photos (CARDS_BENCH_FILES) beside the sqlite3 shell running the map's reads
# over the same database (our build includes those reads, the grouping and the place
# names). CARDS_BENCH_DIR is where the files are made (default: the build folder).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/cards_bench"
[ -x "$bin" ] || { echo "cards: build the benchmarks first (make bench)" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "cards: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "cards: sqlite3 is missing" >&2; exit 1; }

work=$(mktemp -d -p "${CARDS_BENCH_DIR:-$BENCH_BUILD}" cardsbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
work=$(realpath "$work")  # the engine writes only under absolute folders
now() { date +%s.%N; }

"$bin" render "$work/cards" "$work/photos" 5 > "$work/render.txt"
read -r _ collage_s collage_kib < <(grep '^collage ' "$work/render.txt")
echo "collage of 4 photos from their 1600-pixel thumbnails (once per photo): $(awk -v s="$collage_s" 'BEGIN { printf "%.0f", s * 1000 }') ms, peak RSS ${collage_kib} KiB"
grep '^card ' "$work/render.txt" | while read -r _ name ours_s peak_kib; do
  svg="$work/cards/$name.svg"
  times=()
  for _ in 1 2 3 4 5; do
    a=$(now)
    rsvg-convert -o "$work/ref.png" "$svg"
    b=$(now)
    times+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", b - a }')")
  done
  ref_s=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
  ours_ms=$(awk -v s="$ours_s" 'BEGIN { printf "%.0f", s * 1000 }')
  echo "render_card $name: ${ours_ms} ms (limit 300 ms), peak RSS ${peak_kib} KiB"
  speed_vs "render_card $name" "rsvg-convert (process start included)" "$ref_s" "$ours_s"
done

files=${CARDS_BENCH_FILES:-500000}
read -r n ours_s points peak_kib < <("$bin" lifemap "$work/life.db" "$files")
# The reads of the build with the values it binds: the job, the range of its photos'
# ids and of the asset ids they name.
read -r lo hi alo ahi < <(sqlite3 -separator ' ' "$work/life.db" \
  "SELECT min(id), max(id), min(asset_id), max(asset_id) FROM files WHERE job_id=1 AND kind IN ('photo','video') AND is_placeholder=0")
"$bin" sql | sed "s/?1/1/g; s/?2/$lo/g; s/?3/$hi/g; s/?4/$alo/g; s/?5/$ahi/g" > "$work/life.sql"
sqlite3 "$work/life.db" < "$work/life.sql" > /dev/null  # warm the page cache
a=$(now)
sqlite3 "$work/life.db" < "$work/life.sql" > /dev/null
b=$(now)
ref_s=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", b - a }')
ours_ms=$(awk -v s="$ours_s" 'BEGIN { printf "%.0f", s * 1000 }')
echo "life_map over $n files: ${ours_ms} ms (limit 500 ms), $points points, peak RSS ${peak_kib} KiB"
speed_vs "life_map" "sqlite3 running its reads" "$ref_s" "$ours_s"
