#!/usr/bin/env bash
# Installs what is missing, builds the application into build/ and starts it. Arguments are
# files to import, taken relative to the folder the script is started from.
set -euo pipefail
files=()
for file in "$@"; do
  case "$file" in
    /*) files+=("$file") ;;
    *) files+=("$PWD/$file") ;;
  esac
done
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target ostrabel
exec build/Ostrabel/macOS/UI/ostrabel "${files[@]}"
