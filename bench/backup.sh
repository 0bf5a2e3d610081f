#!/usr/bin/env bash
# The backup's create run: a library of camera-sized files copied into another folder,
# each copy hashed as it passes, synced with its folder and read back from the disk,
# beside `cp -r` + `sync` + `b3sum --num-threads 1` of every copy on the same library in
# the same run (copy, make it durable, prove it). The reference runs first so that both
# read a library whose pages are still cached; ours reads each copy back past the cache.
# Then the same on 10,000 small files, in files per second, where a sync per file and
# per folder is the price of a copy that is whole on the disk under its final name.
# Defaults take a few minutes; LU_BENCH_FULL=1 takes the full size. BACKUP_BENCH_DIR is
# the folder for the data (default: the benchmark build folder, on a real disk).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/backup_bench"
[ -x "$bin" ] || { echo "backup: build the benchmarks first (make bench)" >&2; exit 1; }
command -v b3sum >/dev/null || { echo "backup: b3sum is missing (apt-get install b3sum)" >&2; exit 1; }
if [ "${LU_BENCH_FULL:-0}" = 1 ]; then PHOTOS=1500; else PHOTOS=200; fi
PHOTO_BYTES=3000000
SMALL=10000
SMALL_BYTES=4096

work=$(realpath "$(mktemp -d -p "${BACKUP_BENCH_DIR:-$BENCH_BUILD}" backupbench.XXXXXX)")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# cp -r, sync, b3sum of every copied file; prints the seconds.
reference() {
  local from=$1 to=$2 a b
  a=$(now)
  cp -r "$from" "$to"
  sync
  find "$to" -type f -print0 | xargs -0 b3sum --num-threads 1 >"$work/ref.b3"
  b=$(now)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }'
}
# Every digest b3sum gave for a listed file must be the manifest's.
same_digests() {
  local lib=$1 copy=$2
  sed "s#  $copy/#  #" "$work/ref.b3" | grep -v -e '  bagit.txt$' -e '  manifest' | sort >"$work/ref.sorted"
  sort "$lib/manifest-blake3.txt" >"$work/lib.sorted"
  cmp -s "$work/ref.sorted" "$work/lib.sorted" || { echo "backup: cp's copies differ from the manifest" >&2; exit 1; }
}

"$bin" make "$work/Library" "$PHOTOS" "$PHOTO_BYTES" 0 0
sync
ref_s=$(reference "$work/Library" "$work/cp-copy")
same_digests "$work/Library" "$work/cp-copy"
read -r ours_s files bytes < <("$bin" run "$work/Library" "$work/Backup")
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }')
echo "backup of a library of $PHOTOS photos + 4 proof files ($files files, $mb MB)"
speed_vs "copy, sync and prove" "cp -r + sync + b3sum" "$ref_s" "$ours_s"
rm -rf "$work/Library" "$work/cp-copy" "$work/Backup" "$work/Backup-data"

"$bin" make "$work/Small" 0 0 "$SMALL" "$SMALL_BYTES"
sync
ref_s=$(reference "$work/Small" "$work/cp-small")
same_digests "$work/Small" "$work/cp-small"
read -r ours_s files bytes < <("$bin" run "$work/Small" "$work/SmallBackup")
ref_fps=$(awk -v n="$files" -v s="$ref_s" 'BEGIN { printf "%.0f", n / s }')
ours_fps=$(awk -v n="$files" -v s="$ours_s" 'BEGIN { printf "%.0f", n / s }')
echo "backup of $SMALL small files of $SMALL_BYTES bytes ($files files with the proof files)"
speed_vs_rate "small files" "cp -r + sync + b3sum" "$ref_fps" "$ours_fps" "files/s"
