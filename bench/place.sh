#!/usr/bin/env bash
# Placing files in the library: many small photos and a few videos are placed into a
# library on the same disk, copied from their sources (hashed while copied, proven,
# synced, renamed without replacing, folder synced) and moved in from read-once staged
# copies, beside `cp -r` of the same files followed by `b3sum --num-threads 1` of the
# copies, in the same run. The sources are in the page cache for every tool, so the
# figures compare the work, not the source disk. Our copies are synced file by file;
# plain cp's are not, so a second reference syncs each copy the way ours are.
# Placing from the source is timed a batch at a time (staging::place_batch, the path the
# library build copies by: each folder synced once per batch) and file by file
# (staging::place_file: each folder synced after each file), with one copy worker, and a
# batch at a time with PLACE_BENCH_WORKERS (default 2) at once, as the build's copy
# workers do (2 on a hard disk, its smallest budget; 4 on solid state).
# A shared disk's speed drifts from minute to minute, so the durable reference and the
# one-worker runs take turns for PLACE_BENCH_ROUNDS rounds (default 3) and the ratios
# are of their medians; every round's figures are printed too.
# PLACE_BENCH_PHOTOS (default 2000), PLACE_BENCH_PHOTO_KB (mean size, default 400),
# PLACE_BENCH_VIDEOS (default 3), PLACE_BENCH_VIDEO_MB (default 120; a file up to 128 MiB
# is held whole by the scan and so can be staged); PLACE_BENCH_DIR the folder for the
# corpus and the libraries (default: the benchmark build folder, on a real disk).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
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

secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fresh() { rm -rf "$work/lib-cp" "$work/lib-source"; sync; warm; }

# The durable reference: cp, then a sync of each copied file, then b3sum.
durable() {
  fresh
  local a b
  a=$(date +%s.%N)
  cp -r "$work/src" "$work/lib-cp"
  find "$work/lib-cp" -type f -print0 | xargs -0 sync
  find "$work/lib-cp" -type f -print0 | xargs -0 b3sum --num-threads 1 >/dev/null
  b=$(date +%s.%N)
  secs "$a" "$b"
}

# Seconds of one placing run (mode, workers), after checking that it placed everything.
placing() {
  fresh
  local n b s rate
  read -r n b s rate < <("$bin" "$1" "$work/src" "$work/lib-source" "$2")
  [ "$n" = "$files" ] && [ "$b" = "$bytes" ] || { echo "place: $1 placed $n files, $b bytes" >&2; exit 1; }
  echo "$s"
}

fresh
a=$(date +%s.%N)
cp -r "$work/src" "$work/lib-cp"
find "$work/lib-cp" -type f -print0 | xargs -0 b3sum --num-threads 1 >/dev/null
b=$(date +%s.%N)
ref_s=$(secs "$a" "$b")

rounds=${PLACE_BENCH_ROUNDS:-3}
durable_all=() batch_all=() file_all=()
for ((r = 1; r <= rounds; r++)); do
  d=$(durable); p=$(placing batch 1); f=$(placing source 1)
  durable_all+=("$d") batch_all+=("$p") file_all+=("$f")
  echo "round $r: durable reference $d s, place_batch $p s, place_file $f s"
done
durable_s=$(median "${durable_all[@]}")
batch_s=$(median "${batch_all[@]}")
file_s=$(median "${file_all[@]}")

workers=${PLACE_BENCH_WORKERS:-2}
par_s=$(placing batch "$workers")
fresh

read -r n_stg b_stg stg_s stg_rate < <("$bin" staged "$work/src" "$work/lib-staged")
[ "$n_stg" = "$files" ] && [ "$b_stg" = "$bytes" ] || { echo "place: from staging placed $n_stg files, $b_stg bytes" >&2; exit 1; }

rate() { mbps "$1"; }
echo "cp -r then b3sum --num-threads 1:               $ref_s s = $(rate "$ref_s") MB/s"
echo "cp -r, sync of each copy, then b3sum (median): $durable_s s = $(rate "$durable_s") MB/s"
echo "place_batch from the source, 1 worker (median): $batch_s s = $(rate "$batch_s") MB/s"
echo "place_file from the source, 1 worker (median):  $file_s s = $(rate "$file_s") MB/s"
echo "place_batch from the source, $workers workers:         $par_s s = $(rate "$par_s") MB/s"
echo "place_file from staged copies:                  $stg_s s = $stg_rate MB/s"
speed_vs "from source, batch, 1 worker" "cp then b3sum" "$ref_s" "$batch_s"
speed_vs "from staging" "cp then b3sum" "$ref_s" "$stg_s"
speed_vs "from source, batch, 1 worker" "cp, sync each, b3sum" "$durable_s" "$batch_s"
speed_vs "from source, file by file, 1 worker" "cp, sync each, b3sum" "$durable_s" "$file_s"
speed_vs "from source, batch, $workers workers" "cp, sync each, b3sum" "$durable_s" "$par_s"
