#!/usr/bin/env bash
# clang-tidy over every source of native/ the build compiles, with the
# checks of .clang-tidy: views left dangling, objects used after a move and
# the other faults those checks catch. Reads the compile commands of
# BUILD_DIR (configured first when missing); files run in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
if [[ ! -f "$build_dir/compile_commands.json" ]]; then
  cmake -S . -B "$build_dir" -G Ninja >/dev/null
fi
mapfile -t files < <(python3 - "$build_dir/compile_commands.json" <<'PY'
import json, os, sys
root = os.getcwd()
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry.get("directory", ""), entry["file"]))
    if path.startswith(root + "/native/") and os.path.exists(path) and path not in seen:
        seen.add(path)
        print(os.path.relpath(path, root))
PY
)
# GCC's warning options mean nothing to clang; the checks and the headers
# they look into are in .clang-tidy.
printf '%s\0' "${files[@]}" | xargs -0 -P "${JOBS:-$(nproc)}" -n 2 \
  clang-tidy -p "$build_dir" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null
