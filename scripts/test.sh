#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the normal build (warnings as errors), the
# same tests under AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, and a short
# fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/install-deps.sh test

# The test backend's npm packages (tests/support), installed again only when the lock file changed.
if ! cmp -s tests/support/package-lock.json tests/support/node_modules/.qv-installed-lock 2>/dev/null; then
  (cd tests/support && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.qv-installed-lock)
fi

step() { printf '\n=== %s\n' "$*"; }

step "build (warnings as errors, with benchmarks)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_BENCH=ON -DQV_AUTOMATION=ON >/dev/null
cmake --build build/ci -j "$jobs"

step "front-end unit tests"
(cd ui && flock . npm test)

step "front-end lint"
(cd ui && flock . npm run lint)

step "build with ASan + UBSan"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON -DQV_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"

step "build with ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON -DQV_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs"

step "fuzz the JSON reader"
CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target json_fuzz
mkdir -p build/fuzz/corpus
cp tests/fuzz/corpus/* build/fuzz/corpus/
build/fuzz/tests/fuzz/json_fuzz build/fuzz/corpus -max_total_time="${QV_FUZZ_SECONDS:-30}" -rss_limit_mb=2048 \
  -print_final_stats=1 2>&1 | tail -n 12

step "tests under ASan + UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

step "tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/support/tsan-system-libs.supp" ctest --test-dir build/tsan --output-on-failure -j "$jobs"

step "tests"
ctest --test-dir build/ci --output-on-failure -j "$jobs"
