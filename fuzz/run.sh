#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a short while: usage run.sh BUILD_DIR SECONDS
# (seconds per target). Corpora grow under BUILD_DIR/corpus and persist between runs;
# the inputs kept in fuzz/corpus/<target> (reproducers of faults once found) run first.
set -euo pipefail
build=$1
seconds=${2:-4}
here=$(cd "$(dirname "$0")" && pwd)
for t in "$build"/*_fuzz; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  dict="$here/media.dict"
  [ "$name" = takeout_json_fuzz ] && dict="$here/json.dict"
  mkdir -p "$build/corpus/$name"
  seeds=()
  [ -d "$here/corpus/$name" ] && seeds=("$here/corpus/$name")
  echo "fuzz: $name for ${seconds}s"
  "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -dict="$dict" -print_final_stats=0 \
    "$build/corpus/$name" "${seeds[@]}" >"$build/$name.log" 2>&1 || { tail -n 40 "$build/$name.log"; exit 1; }
done
