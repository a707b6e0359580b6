#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one: scripts/fuzz.sh TARGET SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET SECONDS}
seconds=${2:-60}
scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARN_FUZZ=ON -DQUARN_SANITIZE=ON -DQUARN_TESTS=OFF >/dev/null
cmake --build build/fuzz --target "$target"
corpus=build/fuzz/corpus/$target
mkdir -p "$corpus"
seeds=fuzz/seeds/$target
args=("$corpus")
[ -d "$seeds" ] && args+=("$seeds")
exec "build/fuzz/fuzz/$target" -max_total_time="$seconds" "${args[@]}"
