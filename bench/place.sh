#!/usr/bin/env bash
# Placing files in the library: many small photos and a few videos are placed into a
# library on the same disk, once copied from their sources (hashed while copied, proven,
# synced, renamed without replacing) and once moved in from read-once staged copies, beside
# `cp -r` of the same files followed by `b3sum --num-threads 1` of the copies, in the same
# run. The sources are in the page cache for every tool, so the figures compare the work,
# not the source disk. Our copies are synced file by file; plain cp's are not, so a second
# reference syncs each copy the way ours are. Placing from the source runs twice: with one
# copy worker, and with PLACE_BENCH_WORKERS (default 2) placing at once, as the library
# build's copy workers do (2 on a hard disk, its smallest budget; 4 on solid state). Every
# copy is still hashed against the scan's key, synced, renamed and its folder synced;
# one worker pays two disk flushes per file (the file, then its folder) one after the
# other, where the reference's sync pays one.
# PLACE_BENCH_PHOTOS (default 2000), PLACE_BENCH_PHOTO_KB (mean size, default 400),
# PLACE_BENCH_VIDEOS (default 3), PLACE_BENCH_VIDEO_MB (default 120; a file up to 128 MiB
# is held whole by the scan and so can be staged); PLACE_BENCH_DIR the folder for the
# corpus and the libraries (default: the benchmark build folder, on a real disk).
set -euo pipefail
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/place_bench"
[ -x "$bin" ] || { echo "place: build the benchmarks first (make bench)" >&2; exit 1; }
for tool in cp b3sum find xargs; do
  command -v "$tool" >/dev/null || { echo "place: $tool is missing" >&2; exit 1; }
done

work=$(realpath "$(mktemp -d -p "${PLACE_BENCH_DIR:-$BENCH_BUILD}" placebench.XXXXXX)")
trap 'rm -rf "$work"' EXIT
"$bin" gen "$work/src" "${PLACE_BENCH_PHOTOS:-2000}" "${PLACE_BENCH_PHOTO_KB:-400}" \
  "${PLACE_BENCH_VIDEOS:-3}" "${PLACE_BENCH_VIDEO_MB:-120}"
sync
files=$(find "$work/src" -type f | wc -l)
bytes=$(find "$work/src" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "corpus: $files files, $bytes bytes"

warm() { find "$work/src" -type f -print0 | xargs -0 cat >/dev/null; }
mbps() { awk -v n="$bytes" -v s="$1" 'BEGIN { printf "%.1f", n / s / 1e6 }'; }

warm
a=$(date +%s.%N)
cp -r "$work/src" "$work/lib-cp"
find "$work/lib-cp" -type f -print0 | xargs -0 b3sum --num-threads 1 >/dev/null
b=$(date +%s.%N)
ref_s=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }')
ref_rate=$(mbps "$ref_s")
# The same with every copy made durable, as the library's copies are: cp, then sync of
# each copied file, then b3sum.
rm -rf "$work/lib-cp"
sync
warm
a=$(date +%s.%N)
cp -r "$work/src" "$work/lib-cp"
find "$work/lib-cp" -type f -print0 | xargs -0 sync
find "$work/lib-cp" -type f -print0 | xargs -0 b3sum --num-threads 1 >/dev/null
b=$(date +%s.%N)
durable_s=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }')
durable_rate=$(mbps "$durable_s")
rm -rf "$work/lib-cp"
sync

warm
read -r n_src b_src src_s src_rate < <("$bin" source "$work/src" "$work/lib-source" 1)
[ "$n_src" = "$files" ] && [ "$b_src" = "$bytes" ] || { echo "place: from source placed $n_src files, $b_src bytes" >&2; exit 1; }
rm -rf "$work/lib-source"
sync

workers=${PLACE_BENCH_WORKERS:-2}
warm
read -r n_par b_par par_s par_rate < <("$bin" source "$work/src" "$work/lib-source" "$workers")
[ "$n_par" = "$files" ] && [ "$b_par" = "$bytes" ] || { echo "place: from source placed $n_par files, $b_par bytes" >&2; exit 1; }
rm -rf "$work/lib-source"
sync

warm
read -r n_stg b_stg stg_s stg_rate < <("$bin" staged "$work/src" "$work/lib-staged")
[ "$n_stg" = "$files" ] && [ "$b_stg" = "$bytes" ] || { echo "place: from staging placed $n_stg files, $b_stg bytes" >&2; exit 1; }

echo "cp -r then b3sum --num-threads 1:        $ref_s s = $ref_rate MB/s"
echo "cp -r, sync of each copy, then b3sum:    $durable_s s = $durable_rate MB/s"
echo "place_file from the source, 1 worker:  $src_s s = $src_rate MB/s"
echo "place_file from the source, $workers workers: $par_s s = $par_rate MB/s"
echo "place_file from staged copies:          $stg_s s = $stg_rate MB/s"
awk -v o="$src_rate" -v r="$ref_rate" 'BEGIN { printf "ratio from source, 1 worker / (cp then b3sum): %.2f\n", o / r }'
awk -v o="$stg_rate" -v r="$ref_rate" 'BEGIN { printf "ratio from staging / (cp then b3sum): %.2f\n", o / r }'
awk -v o="$src_rate" -v r="$durable_rate" 'BEGIN { printf "ratio from source, 1 worker / (cp, sync each, b3sum): %.2f\n", o / r }'
awk -v o="$par_rate" -v r="$durable_rate" -v w="$workers" \
  'BEGIN { printf "ratio from source, %d workers / (cp, sync each, b3sum): %.2f\n", w, o / r }'
