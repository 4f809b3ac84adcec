#!/usr/bin/env bash
# Runs the translation update of a configured build (default: build/) and fails when it changes
# the committed .ts files or when they miss a text that the code looks up.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -G Ninja >/dev/null
fi
cmake --build "$build_dir" --target update_translations >/dev/null
if ! git diff --exit-code --stat -- Ostrabel/Resources/translations; then
  echo "The .ts files are out of date: run 'cmake --build $build_dir --target update_translations'" \
       "and commit the result." >&2
  exit 1
fi
python3 .ci/check-translations.py .
