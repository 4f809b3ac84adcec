#!/usr/bin/env bash
# Installs what is missing, builds the application into build/ and starts it. Arguments are
# handed to Ostrabel (files to import).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target ostrabel
exec build/Ostrabel/macOS/UI/ostrabel "$@"
