#!/usr/bin/env bash
# Checks every tracked C++ file against .clang-format; lists the files that differ.
# To format them: git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-14 -i
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format-14}
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 "$clang_format" --dry-run -Werror
echo "ok C++ files follow .clang-format"
