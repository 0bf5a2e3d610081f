#!/usr/bin/env bash
# A whole scan over a generated corpus (JPEG photos with EXIF in year and event folders,
# large videos of unique sizes, identical copies of every tenth photo, an unpacked Takeout
# folder and Takeout zips, stored and deflated), then an unchanged rescan; beside, on the
# same tree in the same run: `rmlint` and `jdupes -r` finding its identical files and
# `exiftool -r -DateTimeOriginal` reading its dates. Warm page cache for everyone.
# Then a person's second backup: a first source of 12-megapixel photos (40% of them copies
# in a backup folder), scanned, and a second source of renamed copies of four in five of
# its photos in other folders, timed from the scan's start to its end event beside
# `b3sum` 8-way over the same source.
# SCAN_BENCH_PHOTOS, SCAN_BENCH_VIDEOS, SCAN_BENCH_VIDEO_MB and SCAN_BENCH_TAKEOUT size
# the corpus (defaults 3000, 12, 48, 600); SCAN_BENCH_COPY_PHOTOS, SCAN_BENCH_COPY_WIDTH
# and SCAN_BENCH_COPY_HEIGHT the first source of the copies (defaults 1400, 4000, 3000:
# about 6 GB, and 5 GB more for the second); SCAN_BENCH_DIR is where it is made.
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/scan_bench"
[ -x "$bin" ] || { echo "scan: build the benchmarks first (make bench)" >&2; exit 1; }
for tool in rmlint jdupes exiftool zip /usr/bin/time b3sum djpeg cjpeg xargs; do
  command -v "$tool" >/dev/null || { echo "scan: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done

# Absolute: the zips below are made from inside the corpus (cd), where a relative path
# would point nowhere.
work=$(realpath "$(mktemp -d -p "${SCAN_BENCH_DIR:-$BENCH_BUILD}" scanbench.XXXXXX)")
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"
"$bin" make "$corpus" "${SCAN_BENCH_PHOTOS:-3000}" "${SCAN_BENCH_VIDEOS:-12}" "${SCAN_BENCH_VIDEO_MB:-48}" \
  "${SCAN_BENCH_TAKEOUT:-600}"
# Two Takeout zips of the same export: one stored, one deflated.
(cd "$corpus/takeout" && zip -q -0 -r "$corpus/takeout-20240101T000000Z-001.zip" Takeout \
  && zip -q -r "$corpus/takeout-20240101T000000Z-002.zip" Takeout)
find "$corpus" -type f -exec cat {} + >/dev/null

mkdir "$work/db"
{ read -r files seen read_bytes secs dups rss; read -r rfiles rseen rread rsecs rdups rrss;
  read -r hash_s hashed match_s linked dates_s dated match2_s dates2_s; } \
  < <("$bin" scan "$corpus" "$work/db")

rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? n / s : 0) }'; }
mb_rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? n / s / 1e6 : 0) }'; }
timed() {  # runs a command; prints "seconds peak_kib"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>/dev/null || true
  cat "$work/time"
}
# Duplicates in fdupes-style output: every line of a group but its first.
dups_of() { awk 'NF == 0 { n = 0; next } { if (n++) d++ } END { print d + 0 }' "$1"; }

read -r rm_s rm_kib < <(timed rmlint -T df -o fdupes:"$work/rmlint.txt" "$corpus")
rm_dups=$(dups_of "$work/rmlint.txt")
read -r jd_s jd_kib < <(timed jdupes -r -q "$corpus")
jd_dups=$(dups_of "$work/out")
read -r ex_s ex_kib < <(timed exiftool -r -q -DateTimeOriginal "$corpus")

echo "corpus: $files files (zip members counted), $seen bytes seen"
echo "lumbra scan:     $secs s = $(rate "$files" "$secs") files/s, $(mb_rate "$seen" "$secs") MB/s seen," \
  "$(awk -v r="$read_bytes" -v s="$seen" 'BEGIN { printf "%.3f", r / s }') bytes read per byte seen," \
  "peak $((rss / 1024)) MiB, $dups duplicates (zip members included)"
echo "lumbra rescan:   $rsecs s, $rread bytes read of $rseen seen, peak $((rrss / 1024)) MiB"
echo "lumbra passes (inside the scan's time, timed alone after it): hashing $hash_s s ($hashed files hashed)," \
  "Takeout matching $match_s s ($linked linked), best dates $dates_s s ($dated rows written);" \
  "again with nothing to write: matching $match2_s s, best dates $dates2_s s"
echo "rmlint -T df:    $rm_s s, peak $((rm_kib / 1024)) MiB, $rm_dups duplicates (no zip members)"
echo "jdupes -r:       $jd_s s, peak $((jd_kib / 1024)) MiB, $jd_dups duplicates (no zip members)"
echo "exiftool -r -DateTimeOriginal: $ex_s s, peak $((ex_kib / 1024)) MiB"
speed_vs "lumbra scan" "rmlint -T df" "$rm_s" "$secs"
speed_vs "lumbra scan" "jdupes -r" "$jd_s" "$secs"
speed_vs "lumbra scan" "exiftool -r" "$ex_s" "$secs"

# ---- copies ----
copies="$work/copies"
copy_w=${SCAN_BENCH_COPY_WIDTH:-4000} copy_h=${SCAN_BENCH_COPY_HEIGHT:-3000}
"$bin" make-copies "$copies" "${SCAN_BENCH_COPY_PHOTOS:-1400}" "$copy_w" "$copy_h"
# Warm again before every timed run: other work on the machine may have evicted pages.
warm_copies() { find "$copies" -type f -exec cat {} + >/dev/null; }
mkdir "$work/db-share" "$work/db-alone"
warm_copies
{ read -r s1_read s1_s; read -r s2_read s2_s; } < <("$bin" scan-sources "$work/db-share" share "$copies/first" "$copies/second")
warm_copies
{ read -r a1_read a1_s; read -r a2_read a2_s; } < <("$bin" scan-sources "$work/db-alone" alone "$copies/first" "$copies/second")

seconds() {  # runs a command, output discarded; prints its wall time
  local a b
  a=$(date +%s.%N); "$@" >/dev/null 2>&1; b=$(date +%s.%N)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }'
}
b3_8way() { find "$1" -type f -print0 | xargs -0 -P 8 -n 16 b3sum --num-threads 1; }
# b3sum maps each file; where mapping page-cache pages is slow (some virtual machines)
# that flatters the scan, which reads. The same with reads, shown beside.
b3_8way_read() { find "$1" -type f -print0 | xargs -0 -P 8 -n 16 b3sum --num-threads 1 --no-mmap; }
djpeg_8way() { find "$1" -type f -print0 | xargs -0 -P 8 -n 1 djpeg -scale 1/8 -outfile /dev/null; }
# djpeg's start-up (one process per file), which the scan does not pay: as many runs,
# 8-way, over a tiny JPEG, taken off.
tiny="$work/tiny.jpg"
djpeg -scale 1/8 "$(find "$copies/first" -name '*.jpg' | head -n1)" | cjpeg -quality 50 >"$tiny"
tiny_8way() { find "$1" -type f -printf "$tiny\\0" | xargs -0 -P 8 -n 1 djpeg -scale 1/8 -outfile /dev/null; }

floor() {  # prints "b3sum_s djpeg_s" over the files of $1
  local b3 dj tn
  warm_copies; b3=$(seconds b3_8way "$1")
  warm_copies; dj=$(seconds djpeg_8way "$1")
  tn=$(seconds tiny_8way "$1")
  awk -v b="$b3" -v d="$dj" -v t="$tn" 'BEGIN { d -= t; if (d < 0) d = 0; printf "%.3f %.3f\n", b, d }'
}
read -r f1_b3 f1_dj < <(floor "$copies/first")
read -r f2_b3 f2_dj < <(floor "$copies/second")
warm_copies; f2_b3r=$(seconds b3_8way_read "$copies/second")
n1=$(find "$copies/first" -type f | wc -l)
n2=$(find "$copies/second" -type f | wc -l)
b1=$(du -sb "$copies/first" | cut -f1)

echo "copies, first scan: $n1 photos of $copy_w x $copy_h," \
  "40% copies, $b1 bytes"
echo "  lumbra scan, shared decodes: $s1_s s ($s1_read files read); without: $a1_s s"
echo "  b3sum 8-way: $f1_b3 s; djpeg -scale 1/8 8-way: $f1_dj s (start-up taken off)"
floor1=$(awk -v b="$f1_b3" -v d="$f1_dj" 'BEGIN { printf "%.3f", b + d }')
speed_vs "  scan, shared decodes (aim: above 1.25)" "b3sum + djpeg" "$floor1" "$s1_s"
speed_vs "  scan, without shared decodes" "b3sum + djpeg" "$floor1" "$a1_s"
echo "copies, second source: $n2 photos, renamed copies of four in five photos of the first in other folders," \
  "scanned with the first unchanged; timed as start_scan to the end event (side store, ledger, summary)"
echo "  lumbra scan, shared decodes: $s2_s s ($s2_read files read); without: $a2_s s"
echo "  b3sum 8-way: $f2_b3 s; djpeg -scale 1/8 8-way: $f2_dj s (start-up taken off)"
speed_vs "  scan, shared decodes (aim: above 0.33, at most 3x b3sum)" "b3sum 8-way" "$f2_b3" "$s2_s"
speed_vs "  scan, shared decodes" "b3sum 8-way --no-mmap" "$f2_b3r" "$s2_s"
speed_vs "  scan, without shared decodes" "b3sum 8-way" "$f2_b3" "$a2_s"
