#!/usr/bin/env bash
# Builds and runs the benchmarks (Release build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/*_bench; do
  echo "=== $b"
  "$b" --benchmark_counters_tabular=true "$@"
done
