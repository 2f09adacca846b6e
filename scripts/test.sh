#!/usr/bin/env bash
# Builds Halvora and runs every test.
#   scripts/test.sh [BUILD_DIR] [extra cmake -D options...]
# HALVORA_CTEST_ARGS adds ctest arguments (for instance "-L threaded").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
shift || true
cmake -S "$root" -B "$build" -G Ninja "$@"
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
# shellcheck disable=SC2086
ctest --output-on-failure --parallel "$(nproc)" ${HALVORA_CTEST_ARGS:-}
