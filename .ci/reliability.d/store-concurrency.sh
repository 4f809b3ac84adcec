#!/usr/bin/env bash
# Several processes on one receipt store: three opening the same new file at once, round after
# round, and four saving receipts with pages at the same time.
set -euo pipefail
cd "$(dirname "$0")/../.."
binary=build/tools/store-concurrency-test
if [ ! -x "$binary" ]; then
  echo "store-concurrency.sh: $binary is missing; run scripts/test.sh first" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$binary" --rounds "${STORE_OPEN_ROUNDS:-30}" --saves "${STORE_SAVES:-40}" --dir "$dir"
