#!/usr/bin/env bash
# Copy with metadata: camera JPEGs of 12 MP get a corrected date, a zone and a position
# written into their EXIF heads as they are copied into a library (each source read once
# and proven against its BLAKE3, the original head kept for the recovery folder, every
# copy synced and renamed without replacing), beside `cp -r` of the same files followed
# by `exiftool -overwrite_original` writing the same tags into the copies and a sync of
# each copy (ours are synced file by file too), in the same run. The sources are in the
# page cache for every tool. One worker of ours is set against one exiftool process, and
# the library build's copy workers (METADATA_BENCH_WORKERS, default 4) against as many
# exiftool processes (and against one, as a person would run it).
# METADATA_BENCH_FILES: the count of photos (default 200, a tenth of the full 2,000 so the
# run stays within a few minutes; METADATA_BENCH_FILES=2000 for the full size);
# METADATA_BENCH_DIR: the folder for the corpus and the libraries (default: the benchmark
# build folder, on a real disk).
set -euo pipefail
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/metadata_copy_bench"
[ -x "$bin" ] || { echo "metadata_copy: build the benchmarks first (make bench)" >&2; exit 1; }
for tool in cp exiftool find xargs sync; do
  command -v "$tool" >/dev/null || { echo "metadata_copy: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done

count=${METADATA_BENCH_FILES:-200}
workers=${METADATA_BENCH_WORKERS:-4}
work=$(realpath "$(mktemp -d -p "${METADATA_BENCH_DIR:-$BENCH_BUILD}" metabench.XXXXXX)")
trap 'rm -rf "$work"' EXIT
"$bin" gen "$work/src" "$count"
sync
bytes=$(find "$work/src" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "corpus: $count JPEGs of 12 MP, $bytes bytes"

warm() { find "$work/src" -type f -print0 | xargs -0 cat >/dev/null; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
fresh() { rm -rf "$work/$1"; sync; warm; }
tags=(-DateTimeOriginal='2019:07:14 15:02:11' -OffsetTimeOriginal=+02:00
      -GPSLatitude=52.3798 -GPSLatitudeRef=N -GPSLongitude=4.8997 -GPSLongitudeRef=E
      -GPSAltitude=12.3 -GPSAltitudeRef=0)

# cp, then exiftool writing the tags into the copies ($1 processes at once, each given
# its share of the files), then a sync of each copy.
reference() {
  fresh lib-ref
  local a b
  a=$(date +%s.%N)
  cp -r "$work/src" "$work/lib-ref"
  find "$work/lib-ref" -type f -print0 |
    xargs -0 -P "$1" -n $(((count + $1 - 1) / $1)) exiftool -q -q -overwrite_original "${tags[@]}"
  find "$work/lib-ref" -type f -print0 | xargs -0 sync
  b=$(date +%s.%N)
  secs "$a" "$b"
}
ref_s=$(reference 1)

ours() {
  fresh lib-ours
  local n r w s
  read -r n r w s < <("$bin" run "$work/src" "$work/lib-ours" "$1")
  [ "$n" = "$count" ] && [ "$r" = "$count" ] || { echo "metadata_copy: $n files, $r rewritten" >&2; exit 1; }
  echo "$s"
}
one_s=$(ours 1)
# The copies say what exiftool's say.
probe=DCIM/IMG_10000.JPG
[ "$(exiftool -s3 -n -DateTimeOriginal -OffsetTimeOriginal -GPSLatitude -GPSLongitude -GPSAltitude "$work/lib-ours/$probe")" = \
  "$(exiftool -s3 -n -DateTimeOriginal -OffsetTimeOriginal -GPSLatitude -GPSLongitude -GPSAltitude "$work/lib-ref/$probe")" ] ||
  { echo "metadata_copy: our copy and exiftool's read differently" >&2; exit 1; }
par_s=$(ours "$workers")
ref_par_s=$(reference "$workers")

ratio() { awk -v o="$1" -v r="$2" 'BEGIN { printf "%.2f", r / o }'; }
echo "cp -r, exiftool -overwrite_original (1 process), sync of each copy: $ref_s s"
echo "cp -r, exiftool -overwrite_original ($workers processes), sync of each copy: $ref_par_s s"
echo "copy with metadata, 1 worker: $one_s s"
echo "copy with metadata, $workers workers: $par_s s"
echo "speed vs cp+exiftool: $(ratio "$one_s" "$ref_s")x (cp+exiftool $ref_s s, ours $one_s s, 1 worker against 1 process)"
echo "speed vs cp+exiftool: $(ratio "$par_s" "$ref_s")x (cp+exiftool $ref_s s, ours $par_s s, $workers workers against 1 process)"
echo "speed vs cp+exiftool: $(ratio "$par_s" "$ref_par_s")x (cp+exiftool $ref_par_s s, ours $par_s s, $workers workers against $workers processes)"
