#!/usr/bin/env bash
# Fails when a C++ file under native/ or bench/ differs from what the
# repository's .clang-format makes of it. Fix with: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."
# Files git does not ignore: bench/corpus holds the benchmark's kernel tree.
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- 'native/*.cpp' 'native/*.hpp' 'native/*.cc' 'native/*.h' 'bench/*.cpp' \
  'bench/*.hpp' 'bench/*.cc' 'bench/*.h' | sort -z)
clang-format --dry-run --Werror "${files[@]}"
