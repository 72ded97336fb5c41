#!/usr/bin/env bash
# CPU use and wake-ups of an idle watcher: the headless runner watches an empty folder tree for
# DURATION seconds (default 60); the watcher's own threads (the task and the notifier) are measured
# from /proc. The runner's status printer is left out: it belongs to the test tool, not the agent.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-60}
cmake -S . -B build/bench-idle -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench-idle --target watcher_runner >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/watch"
for i in $(seq 1 200); do mkdir -p "$work/watch/folder-$i/sub"; done

build/bench-idle/tests/watcher_runner --data-dir "$work/data" --api-base http://127.0.0.1:9 \
  --watch "$work/watch" --token unused >"$work/out.log" 2>&1 &
pid=$!
sleep 1  # past the pass and the notifier's set-up

sample() {  # prints "ticks switches" summed over the watcher's threads
  local ticks=0 switches=0
  for t in /proc/$pid/task/*; do
    case "$(cat "$t/comm")" in qv-watcher|qv-inotify) ;; *) continue ;; esac
    read -r -a f <"$t/stat"
    ticks=$((ticks + f[13] + f[14]))
    switches=$((switches + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status") \
                         + $(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$t/status")))
  done
  echo "$ticks $switches"
}
read -r t0 s0 < <(sample)
sleep "$duration"
read -r t1 s1 < <(sample)
kill "$pid"
wait "$pid" || true
hz=$(getconf CLK_TCK)
echo "idle for ${duration}s watching 401 folders: watcher threads used $(( (t1 - t0) * 1000 / hz )) ms CPU and woke $((s1 - s0)) times"
