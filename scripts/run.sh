#!/usr/bin/env bash
# Installs what is needed, builds the agent and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target qorv_vantora
exec build/release/src/qorv_vantora
