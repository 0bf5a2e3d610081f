#!/usr/bin/env bash
# The organize plan on generated jobs of 100,000 and 500,000 kept files (events, month
# folders, albums, undated files, Live Photo pairs and clashing names): the first build
# (read, group, name, place and store), organize_plan's load of the unchanged job, and the
# peak memory; beside `sort` of the same rows by date, then folder (a standard tool
# ordering the same files the way the plan groups them) in the same run. Then whether the
# build time grows linearly from the smaller job to the larger one.
# ORGANIZE_PLAN_SIZES changes the sizes (two or more, smallest first).
set -euo pipefail
BENCH_BUILD=${BENCH_BUILD:-build-release}
SIZES=${ORGANIZE_PLAN_SIZES:-100000 500000}
bin="$BENCH_BUILD/bench/organize_plan_bench"
[ -x "$bin" ] || { echo "organize_plan: build the benchmarks first (make bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

first_n="" first_s=""
for n in $SIZES; do
  mkdir -p "$work/$n"
  "$bin" "$work/$n" "$work/$n/rows.txt" "$n" >"$work/$n/figures" 2>"$work/$n/shape" ||
    { cat "$work/$n/shape" >&2; exit 1; }
  read -r files build_s load_ms cold_ms peak_mib <"$work/$n/figures"
  a=$(date +%s.%N)
  LC_ALL=C sort -t "$(printf '\t')" -k1,1 -k2,2 "$work/$n/rows.txt" >/dev/null
  b=$(date +%s.%N)
  sort_s=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }')
  echo "organize plan, $files kept files ($(cat "$work/$n/shape")): build $build_s s, organize_plan unchanged $load_ms ms (on a new connection $cold_ms ms), peak $peak_mib MiB"
  awk -v r="$sort_s" -v o="$build_s" \
    'BEGIN { printf "  speed vs sort: %.2fx (sort %.3f s, ours %.3f s)\n", r / o, r, o }'
  rm -rf "${work:?}/$n"
  if [ -z "$first_n" ]; then
    first_n=$files first_s=$build_s
  else
    # 1.00 is perfectly linear; n log n over these sizes would read about 1.1.
    awk -v n0="$first_n" -v t0="$first_s" -v n1="$files" -v t1="$build_s" \
      'BEGIN { printf "growth %d -> %d files: time x%.2f for x%.1f files (time per file x%.2f, 1.00 = linear)\n",
               n0, n1, t1 / t0, n1 / n0, (t1 / n1) / (t0 / n0) }'
  fi
done
