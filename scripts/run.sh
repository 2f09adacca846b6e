#!/usr/bin/env bash
# Sets up the machine, builds Halvora and runs it.
#   scripts/run.sh [BUILD_DIR]
# The program reads its images, font and scenes from data/ and user/ in its
# working directory, so it runs from the repository's root. It uses the X
# display in DISPLAY and the default sound output; README.md ("Without a
# screen or a sound card") says how to run it on a machine with neither.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
"$root/scripts/setup-debian.sh"
cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --parallel "$(nproc)" --target halvora
cd "$root"
exec "$build/src/app/halvora"
