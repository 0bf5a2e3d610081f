#!/usr/bin/env bash
# The library's proof files over a library the build made for real: write_manifests with
# the read-back map full (the digests the build's read-back kept: no file is read) and
# empty (every file read once for BLAKE3 and SHA-256), and the verify run, each cold
# (every library file dropped from the page cache first, for every tool). The reference,
# in the same run on the same files: `b3sum` and `sha256sum` over every library file
# (for the writer), `b3sum --check` and `sha256sum --check` of the written manifests (for
# the verify run), each cold.
# Default: 1,000 files, 256 MiB; LU_BENCH_FULL=1: 5,000 files, 2 GiB. MANIFESTS_BENCH_DIR
# sets the folder (default: the benchmark build folder, on a real disk, not tmpfs).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/verify_bench"
[ -x "$bin" ] || { echo "manifests: build the benchmarks first (make bench)" >&2; exit 1; }
for tool in b3sum sha256sum; do
  command -v "$tool" >/dev/null || { echo "manifests: $tool is missing" >&2; exit 1; }
done
if [ "${LU_BENCH_FULL:-0}" = 1 ]; then
  files=5000 bytes=$((2 << 30)) size="full size"
else
  files=1000 bytes=$((256 << 20)) size="reduced size; LU_BENCH_FULL=1 for 5,000 files / 2 GiB"
fi
work=$(realpath "$(mktemp -d -p "${MANIFESTS_BENCH_DIR:-$BENCH_BUILD}" manifestsbench.XXXXXX)")
trap 'rm -rf "$work"' EXIT
lib="$work/Library"

"$bin" make "$work" "$files" "$bytes"
echo "library: $files files, $bytes bytes of sources ($size)"
timed() {
  local a b
  a=$(date +%s.%N); "$@" >/dev/null; b=$(date +%s.%N)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }'
}
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
# The library's copies, as the digest manifests list them (the proof files themselves
# and the markers are not listed).
(cd "$lib" && find . -type f -path './2*' -printf '%P\0' | sort -z) >"$work/copies"
b3all() { (cd "$lib" && xargs -0 b3sum <"$work/copies"); }
shaall() { (cd "$lib" && xargs -0 sha256sum <"$work/copies"); }

"$bin" evict "$lib"; b3_s=$(timed b3all)
"$bin" evict "$lib"; sha_s=$(timed shaall)
tools_s=$(sum "$b3_s" "$sha_s")

"$bin" evict "$lib"; full_s=$("$bin" manifests "$work" full)
(cd "$lib" && b3sum --check --quiet manifest-blake3.txt && sha256sum --check --quiet manifest-sha256.txt) ||
  { echo "manifests: the standard tools refuse the manifests written from the read-back" >&2; exit 1; }
"$bin" evict "$lib"; empty_s=$("$bin" manifests "$work" empty)
(cd "$lib" && b3sum --check --quiet manifest-blake3.txt && sha256sum --check --quiet manifest-sha256.txt) ||
  { echo "manifests: the standard tools refuse the manifests written from the files" >&2; exit 1; }

"$bin" evict "$lib"
read -r verify_s listed ok problems _ < <("$bin" verify "$lib")
[ "$problems" = 0 ] || { echo "manifests: $problems problem(s) in a fresh library" >&2; exit 1; }
"$bin" evict "$lib"; b3c_s=$(timed bash -c "cd '$lib' && b3sum --check --quiet manifest-blake3.txt")
"$bin" evict "$lib"; shac_s=$(timed bash -c "cd '$lib' && sha256sum --check --quiet manifest-sha256.txt")

speed_vs "write_manifests, read-back map full (no file read)" "b3sum + sha256sum" "$tools_s" "$full_s"
speed_vs "write_manifests, read-back map empty (each file read once)" "b3sum + sha256sum" "$tools_s" "$empty_s"
speed_vs "verify_library cold, $listed files" "b3sum --check + sha256sum --check" "$(sum "$b3c_s" "$shac_s")" "$verify_s"
