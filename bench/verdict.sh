#!/usr/bin/env bash
# Look-alike verdicts on generated 12 MP photos (VERDICT_BENCH_SCENES scenes of ten
# photos: an original, a copy whose metadata alone was edited, a re-save, a smaller copy, a
# re-save without EXIF at a tablet's screen size, a crop, another photo of the scene, two
# burst shots and an unrelated photo; every second original with a camera's padded preview
# image, every tenth scene with a true screenshot; default 30 = 303 files, so that `make
# bench` ends in minutes: findimagedupes takes about a second a photo; 400 gives 4,040
# files). After a scan has stored the hashes, digests and signatures, the verdict phase is
# timed alone: member verdicts per second, bytes read, peak memory beside the 640 MiB
# decode budget, and the groups found, screenshots included; beside it, on the same photos
# in the same run, `findimagedupes` (its default 90 % threshold). Both tools' groups are
# scored against the corpus's truth: groups that join different scenes, copies left apart
# from their original, and for lumbra copy verdicts given to photos that are no copies and
# the share of each kind of file found in its right class. VERDICT_BENCH_DIR is where the
# corpus is made; VERDICT_BENCH_THREADS makes it (default 4).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/verdict_bench"
[ -x "$bin" ] || { echo "verdict: build the benchmarks first (make bench)" >&2; exit 1; }
for tool in findimagedupes /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "verdict: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done

work=$(realpath "$(mktemp -d -p "${VERDICT_BENCH_DIR:-$BENCH_BUILD}" verdictbench.XXXXXX)")
trap 'rm -rf "$work"' EXIT
scenes=${VERDICT_BENCH_SCENES:-30}
"$bin" make "$work/corpus" "$scenes" "${VERDICT_BENCH_THREADS:-4}"
photos="$work/corpus/photos"
files=$(find "$photos" -type f | wc -l)
corpus_bytes=$(du -sb "$photos" | cut -f1)
mkdir "$work/db"
read -r scanned scan_s < <("$bin" scan "$photos" "$work/db")
find "$photos" -type f -exec cat {} + >/dev/null  # warm page cache for both tools

/usr/bin/time -f "%e %M" -o "$work/time" "$bin" judge "$work/db" "$work/lumbra.groups" >"$work/judge"
read -r wall_s rss_kib <"$work/time"
read -r candidates clusters drafts pixel digest stored declined files_read bytes_read side_reads side_bytes \
  source_bytes thumbs prepare_s verdict_s decode_peak _ _ classes <"$work/judge"
read -r lg lfalse lcopies lmissed lwrong < <("$bin" score "$work/corpus/truth.tsv" "$work/lumbra.groups")
"$bin" kinds "$work/corpus/truth.tsv" "$work/lumbra.groups" >"$work/kinds"

/usr/bin/time -f "%e %M" -o "$work/time" findimagedupes -q -R "$photos" >"$work/fid.groups" 2>/dev/null || true
read -r fid_s fid_kib <"$work/time"
read -r fg ffalse fcopies fmissed _ < <("$bin" score "$work/corpus/truth.tsv" "$work/fid.groups")

mib() { echo $(($1 / 1048576)); }
echo "corpus:          $files photos of 12 MP (smaller copies 3 MP, EXIF-less re-saves 2048x1536, crops 7.7 MP)," \
  "$(mib "$corpus_bytes") MiB, $scenes scenes"
echo "scan (stores hashes, digests, signatures; not timed below): $scanned files in $scan_s s"
echo "lumbra verdicts: $verdict_s s for $clusters clusters of $candidates photos = $drafts member verdicts," \
  "$(awk -v n="$drafts" -v s="$verdict_s" 'BEGIN { printf "%.1f", (s > 0 ? n / s : 0) }') verdicts/s" \
  "(records and plan loaded before, in $prepare_s s)"
echo "  proofs:        $pixel pixel checks ($digest from stored digests, $stored estimated from signatures," \
  "$declined estimates declined)"
echo "  read:          $files_read file reads, $(mib "$bytes_read") MiB; $side_reads side-store reads, $(mib "$side_bytes") MiB;" \
  "$(mib "$source_bytes") MiB taken from the sources; $thumbs thumbnails rendered"
echo "  memory:        decode budget peak $(mib "$decode_peak") MiB of 640; process peak $((rss_kib / 1024)) MiB" \
  "(whole run, $wall_s s with loading)"
echo "  groups:        $lg ($classes)"
echo "  against truth: $lfalse false groups (scenes joined), $lmissed of $lcopies copies missed, $lwrong copy verdicts on non-copies"
echo "  by kind:       share in its right class (where all of the kind ended)"
while read -r kind right total want where; do
  awk -v k="$kind" -v r="$right" -v t="$total" -v w="$want" -v e="$where" \
    'BEGIN { printf "    %-11s %4d of %4d (%5.1f %%) %-13s (%s)\n", k, r, t, (t > 0 ? 100 * r / t : 0), w, e }'
done <"$work/kinds"
echo "findimagedupes:  $fid_s s, peak $((fid_kib / 1024)) MiB, $fg groups"
echo "  against truth: $ffalse false groups (scenes joined), $fmissed of $fcopies copies missed"
speed_vs "lumbra verdict run" findimagedupes "$fid_s" "$wall_s"
speed_vs "lumbra scan and verdicts together" findimagedupes "$fid_s" "$(awk -v l="$wall_s" -v s="$scan_s" 'BEGIN { printf "%.3f", l + s }')"
