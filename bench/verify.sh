#!/usr/bin/env bash
# The verify run over a library the build made for real (random sources copied, read
# back and listed by the build's own manifests), cold: every file of the library dropped
# from the page cache before each run, for every tool. Beside it, `b3sum --check` of the
# same library's BLAKE3 manifest in the same run. Ours is the body of run_verify
# (verify::verify_library), which also checks each file's SHA-256 against the second
# manifest; the line after the first ratio compares it with both standard checks. Each
# time is the better of two rounds.
# Default: 1,000 files, 256 MiB; LU_BENCH_FULL=1: 5,000 files, 2 GiB. VERIFY_BENCH_DIR
# sets the folder (default: the benchmark build folder, on a real disk, not tmpfs).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/verify_bench"
[ -x "$bin" ] || { echo "verify: build the benchmarks first (make bench)" >&2; exit 1; }
for tool in b3sum sha256sum; do
  command -v "$tool" >/dev/null || { echo "verify: $tool is missing" >&2; exit 1; }
done
if [ "${LU_BENCH_FULL:-0}" = 1 ]; then
  files=5000 bytes=$((2 << 30)) size="full size"
else
  files=1000 bytes=$((256 << 20)) size="reduced size; LU_BENCH_FULL=1 for 5,000 files / 2 GiB"
fi
work=$(realpath "$(mktemp -d -p "${VERIFY_BENCH_DIR:-$BENCH_BUILD}" verifybench.XXXXXX)")
trap 'rm -rf "$work"' EXIT
lib="$work/Library"

"$bin" make "$work" "$files" "$bytes"
echo "library: $files files, $bytes bytes of sources ($size)"
timed() {
  local a b
  a=$(date +%s.%N); "$@" >/dev/null; b=$(date +%s.%N)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }'
}
b3check() { (cd "$lib" && b3sum --check --quiet manifest-blake3.txt); }
shacheck() { (cd "$lib" && sha256sum --check --quiet manifest-sha256.txt); }

min() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (a < b ? a : b) }'; }
# Two rounds, taking each tool's better time: the machine is shared, and a cold read is
# at the mercy of whatever else the disk serves at that moment.
ours_s=999999 b3_s=999999 sha_s=999999
for round in 1 2; do
  "$bin" evict "$lib"
  read -r s listed ok problems read_bytes < <("$bin" verify "$lib")
  [ "$problems" = 0 ] && [ "$ok" = "$listed" ] || { echo "verify: $problems problem(s) in a fresh library" >&2; exit 1; }
  ours_s=$(min "$ours_s" "$s")
  "$bin" evict "$lib"
  b3_s=$(min "$b3_s" "$(timed b3check)")
  "$bin" evict "$lib"
  sha_s=$(min "$sha_s" "$(timed shacheck)")
done
echo "verified $ok of $listed files, $read_bytes bytes read from the disk"
speed_vs "verify cold" "b3sum --check" "$b3_s" "$ours_s"
speed_vs "verify cold (BLAKE3 and SHA-256)" "b3sum --check + sha256sum --check" \
  "$(awk -v a="$b3_s" -v b="$sha_s" 'BEGIN { printf "%.3f", a + b }')" "$ours_s"
