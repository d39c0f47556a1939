#!/usr/bin/env bash
# Checks that every C++ source the repository tracks is formatted with the project's
# .clang-format (clang-format --dry-run -Werror). Fix with: clang-format -i FILE...
# Usage: scripts/check_format.sh [source root]; exit status 1 when a file drifts.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if clang-format --dry-run -Werror "${files[@]}"; then
    echo "format: ${#files[@]} files as .clang-format has them"
else
    echo "format: the files above drift from .clang-format (clang-format -i FILE... fixes them)"
    exit 1
fi
