#!/usr/bin/env bash
# Runs every benchmark program built in the given build folder.
set -euo pipefail
build_dir="${1:?usage: bench/run.sh <build folder>}"
found=0
while IFS= read -r program; do
  found=1
  echo "== ${program#"$build_dir"/}"
  "$program"
done < <(find "$build_dir/bench" -type f -executable -name '*_bench' | sort)
if [[ $found -eq 0 ]]; then
  echo "no benchmark built in $build_dir (configure with -DTOVRANE_BENCH=ON)" >&2
  exit 1
fi
