#!/usr/bin/env bash
# Fails when a C++ file under native/ or bench/ differs from what the
# repository's .clang-format makes of it. Fix with: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(find native bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.cc' -o -name '*.h' \) -print0 | sort -z)
clang-format --dry-run --Werror "${files[@]}"
