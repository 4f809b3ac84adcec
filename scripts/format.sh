#!/usr/bin/env bash
# Formats every tracked C++ file with the repository's .clang-format; with --check, changes
# nothing and fails when a file is not formatted (what .ci/run checks).
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null 2>&1; then
  echo "format.sh: $format not found (Debian package clang-format)" >&2
  exit 1
fi
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  "$format" --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files formatted"
else
  "$format" -i "${files[@]}"
fi
