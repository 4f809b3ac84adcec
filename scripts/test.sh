#!/usr/bin/env bash
# Installs what is missing, configures into build/, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRABEL_WERROR=ON
cmake --build build -j"$(nproc)"
export OMP_THREAD_LIMIT=1
ctest --test-dir build --output-on-failure -j"$(nproc)"
