#!/usr/bin/env bash
# Builds the scene file fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time on a copy of the
# committed seed corpus. Fails on any crash, sanitizer report or broken check.
#   scripts/fuzz.sh [BUILD_DIR]
# HALVORA_FUZZ_SECONDS sets the run time (default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-fuzz"}
seconds=${HALVORA_FUZZ_SECONDS:-60}

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DHALVORA_BUILD_FUZZ=ON -DHALVORA_BUILD_TESTS=OFF -DHALVORA_BUILD_BENCH=OFF
cmake --build "$build" --target scene_load_fuzzer

run="$build/fuzz-run"
rm -rf "$run"
mkdir -p "$run/corpus" "$run/artifacts"
cp "$root"/fuzz/corpus/scene_load/* "$run/corpus/"
echo "fuzzing load_scene_file for ${seconds}s; crashing inputs go to $run/artifacts/"
"$build/fuzz/scene_load_fuzzer" \
  -max_total_time="$seconds" -max_len=49161 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$run/artifacts/" "$run/corpus"
