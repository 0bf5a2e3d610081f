#!/usr/bin/env bash
# The start of a library build: on a job of 100,000 kept files in 50,000 decided
# look-alike pairs, the run row and the 50,000 set-aside rows that freeze the decisions
# (one transaction), then the work lists the job reads. Beside it, on a copy of the same
# database, the sqlite3 command-line tool writes the same rows with one INSERT ... SELECT
# (the plain rule: the unkept member of every decided pair) and reads the kept files
# still to copy: the database work alone, without the review's checks.
# Both databases are in WAL mode already (the program made them). BUILD_START_FILES
# changes the file count.
set -euo pipefail
BENCH_BUILD=${BENCH_BUILD:-build-release}
FILES=${BUILD_START_FILES:-100000}
bin="$BENCH_BUILD/bench/build_start_bench"
[ -x "$bin" ] || { echo "build_start: build the benchmarks first (make bench)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "build_start: the sqlite3 tool is missing (apt-get install sqlite3)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin" make "$work/ours.db" "$FILES"
cp "$work/ours.db" "$work/cli.db"

read -r ours_s ours_rows ours_tasks < <("$bin" run "$work/ours.db")

a=$(date +%s.%N)
sqlite3 "$work/cli.db" \
  "PRAGMA synchronous=NORMAL;" "PRAGMA cache_size=-262144;" \
  "BEGIN IMMEDIATE;" \
  "INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (1,'/library','running','copy',0,0);" \
  "UPDATE jobs SET build_started=1 WHERE id=1;" \
  "INSERT INTO apply_set_aside(file_id, job_id, primary_file_id) SELECT m.file_id, m.job_id, m.file_id FROM analysis_members m JOIN review_decisions d ON d.job_id=m.job_id AND d.group_id=m.group_id WHERE m.job_id=1 AND m.file_id<>d.keeper_file_id;" \
  "COMMIT;" \
  "SELECT f.id, f.source_id, f.rel_path, f.zip_entry, f.blake3, f.size, f.best_date FROM files f JOIN ledger l ON l.file_id=f.id WHERE f.job_id=1 AND l.outcome='kept' AND NOT EXISTS(SELECT 1 FROM library_files lf WHERE lf.file_id=f.id) AND NOT EXISTS(SELECT 1 FROM apply_set_aside sa WHERE sa.file_id=f.id) ORDER BY f.rel_path;" \
  >"$work/cli.out"
b=$(date +%s.%N)
cli_s=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }')
cli_rows=$(sqlite3 "$work/cli.db" "SELECT count(*) FROM apply_set_aside")
cli_tasks=$(grep -c . "$work/cli.out" || true)
[ "$cli_rows" = "$ours_rows" ] || { echo "build_start: sqlite3 wrote $cli_rows set-aside rows, ours $ours_rows" >&2; exit 1; }
[ "$cli_tasks" = "$ours_tasks" ] || { echo "build_start: sqlite3 listed $cli_tasks copies, ours $ours_tasks" >&2; exit 1; }

echo "build start, $FILES files, $ours_rows set-aside rows, $ours_tasks copy tasks"
awk -v o="$ours_s" -v r="$cli_s" 'BEGIN { printf "speed vs sqlite3: %.2fx (sqlite3 %.3f s, ours %.3f s)\n", r / o, r, o }'
