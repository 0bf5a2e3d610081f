#!/usr/bin/env bash
# Date repair: the rebuild of date_effective for 100,000 and 500,000 kept files, beside the
# sqlite3 command-line tool running one INSERT ... SELECT of the same rows over the same
# joins into the same table (the plain copy of the scan's dates, without the repairs); one
# clock-offset decision and one file's accepted year, each answered with its summary, on the
# same job; and the clock detection
# on one dense event of 5,000 camera and 5,000 phone shots, beside awk counting the minute
# bins of the same pairs (the detection's first pass). Time and peak memory of each.
# DATES_BENCH_SIZES changes the file counts.
set -euo pipefail
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/dates_bench"
[ -x "$bin" ] || { echo "dates: build the benchmarks first (make bench)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "dates: the sqlite3 tool is missing (apt-get install sqlite3)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "dates: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ratio() {  # name ref_s ours_s
  awk -v n="$1" -v r="$2" -v o="$3" 'BEGIN { printf "speed vs %s: %.2fx (%s %.3f s, ours %.3f s)\n", n, r / o, n, r, o }'
}

reference_sql="PRAGMA synchronous=NORMAL; PRAGMA cache_size=-262144; BEGIN;
DELETE FROM date_effective WHERE job_id=1;
INSERT INTO date_effective(file_id, job_id, date, tz_offset_min, tz_source, precision, fixes, gps_lat, gps_lon, gps_alt,
                           gps_from, caption, title, body_key)
SELECT f.id, f.job_id, f.best_date, f.tz_offset_min,
       CASE WHEN coalesce(f.date_is_utc,0) THEN 'utc' WHEN f.tz_offset_min IS NOT NULL THEN 'exif' END, 'second',
       CASE WHEN f.date_source='takeout_json' THEN 'takeout_date' ELSE '' END,
       coalesce(f.gps_lat, sc.geo_lat), coalesce(f.gps_lon, sc.geo_lon), coalesce(f.gps_alt, sc.geo_alt),
       CASE WHEN f.gps_lat IS NOT NULL THEN 'exif' WHEN sc.geo_lat IS NOT NULL THEN 'takeout_json' END,
       sc.description, sc.title, lower(f.make) || '|' || lower(f.model)
FROM files f JOIN ledger l ON l.file_id=f.id LEFT JOIN sidecars sc ON sc.id=f.sidecar_id
LEFT JOIN organize_files o ON o.file_id=f.id
WHERE +f.job_id=1 AND l.outcome='kept' AND f.kind IN ('photo','video') AND (f.blake3 IS NOT NULL OR f.light_key IS NOT NULL)
  AND NOT EXISTS(SELECT 1 FROM apply_set_aside x WHERE x.file_id=f.id) ORDER BY f.id;
COMMIT;"

for n in ${DATES_BENCH_SIZES:-100000 500000}; do
  rm -rf "$work/db" && mkdir "$work/db"
  read -r files ours_s peak_kib before_kib decide_s moved suggest_s < <("$bin" rebuild "$work/db" "$n")
  /usr/bin/time -f "%e %M" -o "$work/ref" sqlite3 "$work/db/lumbra.db" "$reference_sql" >/dev/null
  read -r ref_s ref_kib <"$work/ref"
  rows=$(sqlite3 "$work/db/lumbra.db" "SELECT count(*) FROM date_effective")
  [ "$rows" = "$files" ] || { echo "dates: sqlite3 wrote $rows rows, expected $files" >&2; exit 1; }
  echo "rebuild of date_effective, $files kept files: ours $ours_s s, peak $((peak_kib / 1024)) MiB" \
       "(whole process; $((before_kib / 1024)) MiB before the rebuild, after writing the job);" \
       "sqlite3 INSERT ... SELECT $ref_s s, peak $((ref_kib / 1024)) MiB"
  ratio "sqlite3 INSERT...SELECT" "$ref_s" "$ours_s"
  echo "one clock-offset decision with its summary, $files kept files ($moved files moved): $decide_s s"
  echo "one accepted year for one file with its summary, $files kept files: $suggest_s s"
done

read -r offset support clock_s clock_kib before_kib < <("$bin" clock 5000 5000)
"$bin" pairs 5000 5000 "$work/pairs.txt"
/usr/bin/time -f "%e %M" -o "$work/ref" awk '
  $1 == "c" { c[nc++] = $2 } $1 == "p" { p[np++] = $2 }
  END {
    for (i = 0; i < nc; i++) {
      split("", seen)
      for (j = 0; j < np; j++) {
        d = p[j] - c[i]
        if (d < -172800 || d > 172800) continue
        b = int(d / 60); if (d < 0 && d % 60) b--
        if (!(b in seen)) { seen[b] = 1; count[b]++ }
      }
    }
    for (b in count) if (count[b] > best) best = count[b]
    print best
  }' "$work/pairs.txt" >/dev/null
read -r awk_s awk_kib <"$work/ref"
echo "clock detection, one event of 5,000 camera and 5,000 phone shots: offset $offset s, support $support;" \
     "ours $clock_s s, peak $((clock_kib / 1024)) MiB ($((before_kib / 1024)) MiB before it);" \
     "awk bin count $awk_s s, peak $((awk_kib / 1024)) MiB"
ratio "awk bin count" "$awk_s" "$clock_s"
