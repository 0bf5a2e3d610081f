#!/usr/bin/env bash
# The safe-to-erase gate and the cloud proof on a generated job of 500,000 files in 20
# sources (18 folders and disks, one Takeout export as a zip and a folder): gate_status,
# source_gate, cloud_proof and one page of cloud_only_items, on connections whose page
# cache is cut to the 16 MiB of the program's connection for commands: each the first
# call on a new connection, the best of five and the first call after another connection
# wrote (with the pages each first call read), with the query plans of the statements
# they run (each should search an index, never scan a table). Beside them, in the same
# run and on the same database, the sqlite3 command-line tool takes the same counts: the
# seven ledger counts of every source (what gate_status judges) and the cloud files'
# outcomes with their library copies (what cloud_proof classifies).
# GATE_FILES changes the file count.
set -euo pipefail
BENCH_BUILD=${BENCH_BUILD:-build-release}
FILES=${GATE_FILES:-500000}
bin="$BENCH_BUILD/bench/gate_bench"
[ -x "$bin" ] || { echo "gate: build the benchmarks first (make bench)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "gate: the sqlite3 tool is missing (apt-get install sqlite3)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin" make "$work/gate.db" "$FILES"
read -r gate_ms source_ms proof_ms page_ms gate_first source_first proof_first page_first total cloud_only \
  gate_after source_after proof_after page_after gate_pages source_pages proof_pages page_pages \
  < <("$bin" run "$work/gate.db" 2>"$work/plans")

# The seven counts of every source, as the gate's statements take them one source at a time.
{
  for s in $(seq 1 20); do
    echo "SELECT count(*) FROM files WHERE job_id=1 AND source_id=$s;"
    echo "SELECT count(*) FROM files f WHERE f.job_id=1 AND f.source_id=$s AND NOT EXISTS(SELECT 1 FROM ledger l WHERE l.file_id=f.id);"
    echo "SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.job_id=1 AND f.source_id=$s AND l.outcome IN ('duplicate_of','merged_into') AND (l.target_file_id IS NULL OR NOT EXISTS(SELECT 1 FROM ledger t WHERE t.file_id=l.target_file_id AND t.outcome='kept'));"
    echo "SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.job_id=1 AND f.source_id=$s AND ((l.outcome IN ('kept','set_aside','merged_into') AND NOT EXISTS(SELECT 1 FROM library_files lf WHERE lf.file_id=f.id)) OR (l.outcome='duplicate_of' AND NOT EXISTS(SELECT 1 FROM library_files lf WHERE lf.file_id=l.target_file_id)));"
    echo "SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.job_id=1 AND f.source_id=$s AND l.outcome='skipped';"
    echo "SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.job_id=1 AND f.source_id=$s AND l.outcome='skipped' AND f.is_package=1;"
    echo "SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.job_id=1 AND f.source_id=$s AND l.outcome IN ('unreadable','skipped_non_media');"
  done
} >"$work/gate.sql"
a=$(date +%s.%N)
sqlite3 "$work/gate.db" <"$work/gate.sql" >"$work/gate.out"
b=$(date +%s.%N)
cli_gate_ms=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (b - a) * 1000 }')

# The cloud files' outcomes with their own and their target's library copies.
a=$(date +%s.%N)
cli_total=$(sqlite3 "$work/gate.db" "SELECT count(*) FROM files f LEFT JOIN ledger l ON l.file_id=f.id \
  LEFT JOIN library_files lf ON lf.file_id=f.id LEFT JOIN library_files tf ON tf.file_id=l.target_file_id \
  WHERE f.job_id=1 AND f.source_id IN (19,20) AND f.kind IN ('photo','video')")
b=$(date +%s.%N)
cli_proof_ms=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
[ "$cli_total" = "$total" ] || { echo "gate: sqlite3 counted $cli_total cloud photos, the proof $total" >&2; exit 1; }

echo "gate and cloud proof, $FILES files in 20 sources ($total cloud photos, $cloud_only only in the cloud)"
echo "  best of five (first call on a new connection): gate_status $gate_ms ms ($gate_first ms), source_gate $source_ms ms ($source_first ms), cloud_proof $proof_ms ms ($proof_first ms), cloud_only_items page $page_ms ms ($page_first ms)"
echo "  first call after another connection wrote: gate_status $gate_after ms, source_gate $source_after ms, cloud_proof $proof_after ms, cloud_only_items page $page_after ms"
echo "  pages read by the first call (4 KiB each): gate_status $gate_pages, source_gate $source_pages, cloud_proof $proof_pages, cloud_only_items page $page_pages"
echo "  load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v o="$gate_ms" -v r="$cli_gate_ms" 'BEGIN { printf "  speed vs sqlite3: %.2fx (sqlite3 %.3f s, ours %.3f s): the seven counts of every source beside gate_status\n", r / o, r / 1000, o / 1000 }'
awk -v o="$proof_ms" -v r="$cli_proof_ms" 'BEGIN { printf "  speed vs sqlite3: %.2fx (sqlite3 %.3f s, ours %.3f s): the cloud files with their copies beside cloud_proof\n", r / o, r / 1000, o / 1000 }'
for figure in "gate_status $gate_ms $gate_first $gate_after" "source_gate $source_ms $source_first $source_after" \
  "cloud_proof $proof_ms $proof_first $proof_after" "cloud_only_items $page_ms $page_first $page_after"; do
  set -- $figure
  awk -v n="$1" -v t="$2" -v f="$3" -v a="$4" 'BEGIN { printf "  %s under 200 ms: best %s, first %s, after a write %s\n", n, (t < 200 ? "yes" : "NO"), (f < 200 ? "yes" : "NO"), (a < 200 ? "yes" : "NO") }'
done
echo "  database $(($(stat -c %s "$work/gate.db") / 1048576)) MiB; the indexes the gate and the proof read (MiB):"
sqlite3 "$work/gate.db" "SELECT '    ' || name || ' ' || printf('%.1f', sum(pgsize) / 1048576.0) FROM dbstat WHERE name IN
  ('files_job_source', 'files_source_facts', 'files_job_id', 'ledger_kept', 'ledger_not_kept',
   'ledger_outcomes', 'ledger_target', 'library_files_job') GROUP BY name ORDER BY name"
echo "  query plans:"
sed 's/^/    /' "$work/plans"
