#!/usr/bin/env bash
# Window start-up beside a bare WebKitGTK window: the agent (a Release build without automation)
# and bench/bare_window, which shows the same built front end (the build tree's ui/dist) through
# the same kind of custom scheme in a 480 × 720 window and does nothing else, take turns (the first
# of each round alternates) on a private Xvfb display and D-Bus session with a throw-away HOME
# (tests/support/with-desktop-bus.sh). bench/first_paint_probe starts each run, times it from
# fork() to the first capture of the window that shows the page's heading (a 200 × 32 region,
# polled every 5 ms), sums RSS and PSS over the process and its descendants (the WebKit processes)
# 1 s after that paint, and then ends them all by PID. One untimed run of each comes first, so the
# new HOME's font and shader caches are not counted against either.
# Usage: bench/window-startup.sh [rounds=5]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench-window
probe=$build/bench/first_paint_probe

if [[ ${1:-} == --on-display ]]; then
  # The rounds themselves, on the private display and bus: --on-display ROUNDS RESULTS_DIR.
  rounds=$2
  out=$3
  run() {  # run TOOL ROUND: one timed start, appended to the results
    local tool=$1 round=$2 cmd
    case $tool in
      agent) cmd=("$build/src/qorv_vantora") ;;
      bare) cmd=("$build/bench/bare_window" "$build/ui/dist") ;;
    esac
    "$probe" -- "${cmd[@]}" >"$out/run.txt" 2>"$out/$tool-$round.err" || {
      echo "$tool, round $round: no measurement; its output:" >&2
      cat "$out/$tool-$round.err" >&2
      exit 1
    }
    ((round > 0)) || return 0
    read -r _ paint _ map _ captures _ longest <"$out/run.txt"
    read -r _ rss pss < <(grep '^total ' "$out/run.txt")
    echo "$tool $paint $map $rss $pss $captures $longest" >>"$out/results"
    # The started process first, then its descendants by their names.
    awk -v tool="$tool" '/^proc / {print tool, (n++ ? $3 : "shell"), $4, $5}' "$out/run.txt" >>"$out/processes"
    printf 'round %d  %-5s first paint %6.1f ms (mapped at %6.1f ms)  RSS %6.1f MiB  PSS %6.1f MiB\n' \
      "$round" "$tool" "$paint" "$map" "$(awk "BEGIN {print $rss / 1024}")" "$(awk "BEGIN {print $pss / 1024}")"
  }
  run agent 0
  run bare 0
  for round in $(seq "$rounds"); do
    if ((round % 2)); then order=(agent bare); else order=(bare agent); fi
    for tool in "${order[@]}"; do run "$tool" "$round"; done
  done
  exit 0
fi

rounds=${1:-5}
scripts/install-deps.sh test >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON -DQV_AUTOMATION=OFF >/dev/null
cmake --build "$build" --target qorv_vantora bare_window first_paint_probe >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-bench-window-XXXXXX")
trap 'rm -rf "$work"' EXIT
: >"$work/results"
: >"$work/processes"
tests/support/with-desktop-bus.sh --display -- "$0" --on-display "$rounds" "$work"

# "median min max" of the numbers on standard input.
spread() {
  sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                   printf "%.1f %.1f %.1f\n", m, v[1], v[NR]}'
}
echo
echo "$rounds runs each (median [min, max]); memory 1 s after first paint, summed over the process tree:"
declare -A median
for tool in agent bare; do
  line="  $tool:"
  for metric in "first paint:2:1:ms" "mapped:3:1:ms" "RSS:4:1024:MiB" "PSS:5:1024:MiB"; do
    IFS=: read -r name col div unit <<<"$metric"
    read -r med min max < <(awk -v t="$tool" -v c="$col" -v d="$div" '$1 == t {print $c / d}' "$work/results" | spread)
    median[$tool.$col]=$med
    line+=$(printf '  %s %s [%s, %s] %s' "$name" "$med" "$min" "$max" "$unit")
  done
  echo "$line"
done
echo "  per process, median RSS / PSS in MiB:"
for tool in agent bare; do
  line="    $tool:"
  for kind in $(awk -v t="$tool" '$1 == t && !seen[$2]++ {print $2}' "$work/processes"); do
    read -r rss _ < <(awk -v t="$tool" -v k="$kind" '$1 == t && $2 == k {print $3 / 1024}' "$work/processes" | spread)
    read -r pss _ < <(awk -v t="$tool" -v k="$kind" '$1 == t && $2 == k {print $4 / 1024}' "$work/processes" | spread)
    line+="  $kind $rss / $pss"
  done
  echo "$line"
done
# Captures begin once the window is mapped; the paint is seen at most one poll after it happens.
polls=$(awk '{n += $6; t += $2 - $3} END {printf "%.1f", t / n}' "$work/results")
longest=$(awk '$7 > m {m = $7} END {printf "%.1f", m}' "$work/results")
echo "  precision: a paint is seen within one poll; $polls ms between captures on average, longest capture $longest ms"
ratio() { awk "BEGIN {printf \"%.2f\", ${median[agent.$1]} / ${median[bare.$1]}}"; }
verdict() { awk "BEGIN {print (${median[agent.$1]} <= 1.3 * ${median[bare.$1]}) ? \"within\" : \"over\"}"; }
echo "  agent / bare (medians): first paint $(ratio 2) ($(verdict 2) 1.3), RSS $(ratio 4) ($(verdict 4) 1.3)," \
  "PSS $(ratio 5) ($(verdict 5) 1.3)"
