#!/usr/bin/env bash
# Kills a process that is writing to the receipt store at random moments and checks after each
# kill that the store file is intact and holds every save that had returned.
set -euo pipefail
cd "$(dirname "$0")/../.."
binary=build/tools/store-crash-test
if [ ! -x "$binary" ]; then
  echo "store-crash.sh: $binary is missing; run scripts/test.sh first" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$binary" --runs "${STORE_CRASH_RUNS:-20}" --dir "$dir"
