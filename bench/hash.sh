#!/usr/bin/env bash
# Hashing reads: hashio::hash_file_uncached over one large file (BLAKE3 alone, then BLAKE3
# with SHA-256) beside `b3sum --num-threads 1` and `sha256sum` on the same file in the
# same run, like with like: once warm (the file in the page cache before every run; our
# reader still reads cached pages, it only drops them behind itself) and once cold (the
# file's pages dropped with posix_fadvise before every run, for every tool), so each
# ratio compares hashing over the same source of bytes. Then the cache check: from a
# cold cache, our read must leave the page cache without the file, while b3sum's read
# leaves it cached.
# HASH_BENCH_SIZE sets the file size (default 2G, any `head -c` size); HASH_BENCH_DIR the
# folder for it (default: the benchmark build folder, which is on a real disk, not tmpfs).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
SIZE=${HASH_BENCH_SIZE:-2G}
bin="$BENCH_BUILD/bench/hash_bench"
[ -x "$bin" ] || { echo "hash: build the benchmarks first (make bench)" >&2; exit 1; }
for tool in b3sum sha256sum fincore dd; do
  command -v "$tool" >/dev/null || { echo "hash: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d -p "${HASH_BENCH_DIR:-$BENCH_BUILD}" hashbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
head -c "$SIZE" /dev/urandom >"$file"
sync "$file"
bytes=$(stat -c %s "$file")

resident() { fincore --bytes --noheadings --output RES "$file" | tr -d ' '; }
drop_cache() { dd if="$file" iflag=nocache count=0 status=none; }
warm() { cat "$file" >/dev/null; }
# Seconds taken by a command (its output discarded).
timed() {
  local a b
  a=$(date +%s.%N); "$@" >/dev/null; b=$(date +%s.%N)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }'
}
mbps() { awk -v n="$bytes" -v s="$1" 'BEGIN { printf "%.1f", n / s / 1e6 }'; }

echo "file: $bytes bytes"

# One round of the four hashers, each after `prepare` (warm or drop_cache); sets the
# variables <name>_s (seconds) of the round.
round() {
  local prepare=$1
  $prepare
  read -r ours_b3 _ _ ours_b3_s _ < <("$bin" "$file" b3)
  $prepare
  b3_s=$(timed b3sum --num-threads 1 "$file")
  $prepare
  read -r _ ours_sha _ ours_both_s _ < <("$bin" "$file" b3sha)
  $prepare
  sha_s=$(timed sha256sum "$file")
}
report() {  # the figures and ratios of one round, labelled $1
  local b3_rate sha_rate ours_b3_rate ours_both_rate
  b3_rate=$(mbps "$b3_s"); sha_rate=$(mbps "$sha_s")
  ours_b3_rate=$(mbps "$ours_b3_s"); ours_both_rate=$(mbps "$ours_both_s")
  echo "$1:"
  echo "  hash_file_uncached BLAKE3:          $ours_b3_s s = $ours_b3_rate MB/s"
  echo "  b3sum --num-threads 1:              $b3_s s = $b3_rate MB/s"
  echo "  hash_file_uncached BLAKE3+SHA-256:  $ours_both_s s = $ours_both_rate MB/s"
  echo "  sha256sum:                          $sha_s s = $sha_rate MB/s"
  speed_vs "$1 BLAKE3" "b3sum --num-threads 1" "$b3_s" "$ours_b3_s"
  speed_vs "$1 BLAKE3+SHA-256" sha256sum "$sha_s" "$ours_both_s"
  speed_vs "$1 BLAKE3+SHA-256" "b3sum then sha256sum" "$(awk -v a="$b3_s" -v b="$sha_s" 'BEGIN { printf "%.3f", a + b }')" "$ours_both_s"
}

ref_b3=$(b3sum --num-threads 1 "$file" | cut -d' ' -f1)
ref_sha=$(sha256sum "$file" | cut -d' ' -f1)
round warm
[ "$ours_b3" = "$ref_b3" ] || { echo "hash: BLAKE3 differs from b3sum" >&2; exit 1; }
[ "$ours_sha" = "$ref_sha" ] || { echo "hash: SHA-256 differs from sha256sum" >&2; exit 1; }
report "warm (page cache)"
round drop_cache
[ "$ours_b3" = "$ref_b3" ] || { echo "hash: BLAKE3 differs from b3sum (cold)" >&2; exit 1; }
report "cold (from the disk)"

drop_cache
before=$(resident)
"$bin" "$file" b3sha >/dev/null
after=$(resident)
echo "page cache of the file, cold read by hash_file_uncached: $before -> $after bytes"
drop_cache
b3sum --num-threads 1 "$file" >/dev/null
echo "page cache of the file, cold read by b3sum:              $before -> $(resident) bytes"
awk -v a="$after" -v n="$bytes" 'BEGIN { if (a > n / 10) { print "hash: the page cache kept the file" > "/dev/stderr"; exit 1 } }'
