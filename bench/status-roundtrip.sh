#!/usr/bin/env bash
# get_status from the page while an upload runs at full speed: the round trip through the command
# channel (page → native → page, timed in the page around each call, one call in flight) and the
# upload's throughput with and without the page polling, taking turns. The agent's test build
# (-DQV_AUTOMATION=ON) runs under WebKitWebDriver on a private Xvfb display and D-Bus session with a
# keyring and a throw-away HOME (tests/support/with-desktop-bus.sh), signed in against the test
# backend (tests/support/backend) and watching a folder on tmpfs; the backend's store is on tmpfs
# too. It prints each run, then the round trip's median, p99, worst and mean during the uploads
# (beside the same calls with no upload), and the median throughput of each kind with their ratio.
# The work itself is bench/status-roundtrip.mjs. Nothing is built here: BUILD_DIR must hold a built
# test build, e.g.
#   cmake -S . -B build/NAME -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_AUTOMATION=ON && cmake --build build/NAME
# Usage: bench/status-roundtrip.sh BUILD_DIR [rounds=10] [size_mib=1024] [interval_ms=0 (back to back)]
set -euo pipefail
usage="usage: bench/status-roundtrip.sh BUILD_DIR [rounds=10] [size_mib=1024] [interval_ms=0]"
(($#)) || { echo "$usage" >&2; exit 2; }
build=$(realpath -- "$1")  # before the cd below: BUILD_DIR is as the caller named it
cd "$(dirname "$0")/.."
rounds=${2:-10}
size_mib=${3:-1024}
interval_ms=${4:-0}
agent=$build/src/qorv_vantora

[[ -x $agent ]] || { echo "no agent at $agent: build it first" >&2; exit 2; }
grep -qx 'QV_AUTOMATION:BOOL=ON' "$build/CMakeCache.txt" ||
  { echo "$build is not a test build: configure it with -DQV_AUTOMATION=ON" >&2; exit 2; }
command -v WebKitWebDriver >/dev/null || { echo "WebKitWebDriver is missing (package webkit2gtk-driver)" >&2; exit 2; }
for n in "$rounds" "$size_mib" "$interval_ms"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "$usage" >&2; exit 2; }
done
((rounds > 0 && size_mib > 0)) || { echo "$usage" >&2; exit 2; }
if ! cmp -s tests/support/package-lock.json tests/support/node_modules/.qv-installed-lock 2>/dev/null; then
  (cd tests/support && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.qv-installed-lock)
fi

tests/support/with-desktop-bus.sh --keyring --notifications --display -- \
  node bench/status-roundtrip.mjs "$agent" "$rounds" "$size_mib" "$interval_ms"
