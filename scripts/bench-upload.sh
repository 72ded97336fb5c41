#!/usr/bin/env bash
# Upload throughput beside curl: a file (1 GiB by default) is sent over loopback to the test tus
# server (tests/support/backend) by uploader::tus_upload and by one curl process sending the same
# 10 MiB PATCH sequence over one connection. The tools take turns, one run each per round; every
# run is timed with /usr/bin/time and checked (the server must end with all bytes, and in the first
# round with the file's SHA-256). The source file and the server's store are on tmpfs, and the
# store writes through a 16 MiB buffer, so the server side is not the bottleneck.
# Usage: scripts/bench-upload.sh [rounds=5] [size_mib=1024] [http|https]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
size_mib=${2:-1024}
scheme=${3:-http}
chunk=10485760

scripts/install-deps.sh test >/dev/null
if ! cmp -s tests/support/package-lock.json tests/support/node_modules/.qv-installed-lock 2>/dev/null; then
  (cd tests/support && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.qv-installed-lock)
fi
cmake -S . -B build/bench-upload -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON >/dev/null
cmake --build build/bench-upload --target bench_tus_upload >/dev/null
runner=build/bench-upload/bench/bench_tus_upload

work=$(mktemp -d /dev/shm/qv-bench-upload-XXXXXX)
server_pid=
cleanup() {
  exec 3>&- || true
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

size=$((size_mib * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/file"
sha=$(sha256sum "$work/file" | cut -d' ' -f1)
# curl gets the same chunks as separate files, one -T per PATCH.
split -b "$chunk" -d -a 4 "$work/file" "$work/chunk."

# The server ends when fd 3 closes (its standard input), also if this script dies.
exec 3> >(exec node tests/support/backend/server.mjs --store "$work/store" >"$work/server.json")
server_pid=$!
for _ in $(seq 100); do [[ -s $work/server.json ]] && break; sleep 0.1; done
ctl=$(sed -E 's/.*"http":"([^"]+)".*/\1/' "$work/server.json")
base=$(sed -E "s/.*\"$scheme\":\"([^\"]+)\".*/\\1/" "$work/server.json")
ca=$(sed -E 's/.*"ca":"([^"]+)".*/\1/' "$work/server.json")
cacert=()
[[ $scheme == https ]] && cacert=(--cacert "$ca")

new_upload() {
  curl -sf "${cacert[@]}" -X POST "$base/api/upload/init" \
    -d "{\"filename\":\"bench-$1\",\"size\":$size,\"mtime\":$RANDOM$RANDOM}" | sed -E 's/.*"endpoint":"([^"]+)".*/\1/'
}

# Sets cmd to the command line of one run of a tool.
command_for() {
  local tool=$1 endpoint=$2 off=0 first=1 c
  if [[ $tool == uploader ]]; then
    cmd=("$runner" "$endpoint" "$work/file")
    [[ $scheme == https ]] && cmd+=("$ca")
    return 0
  fi
  cmd=(curl)
  for c in "$work"/chunk.*; do
    ((first)) || cmd+=(--next)
    first=0
    cmd+=(-sSf -o /dev/null "${cacert[@]}" -X PATCH -H "Tus-Resumable: 1.0.0" -H "Upload-Offset: $off"
      -H "Content-Type: application/offset+octet-stream" -T "$c" "$endpoint")
    off=$((off + $(stat -c %s "$c")))
  done
}

calc() { awk "BEGIN {printf \"%.2f\", $1}"; }

results=$work/results
: >"$results"
for round in $(seq "$rounds"); do
  for tool in uploader curl; do
    endpoint=$(new_upload "$tool-$round")
    id=${endpoint##*/}
    command_for "$tool" "$endpoint"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "${cmd[@]}"
    info=$(curl -sf "$ctl/_control/uploads/$id")
    offset=$(sed -E 's/.*"offset":([0-9]+).*/\1/' <<<"$info")
    [[ $offset == "$size" ]] || { echo "$tool: server holds $offset of $size bytes" >&2; exit 1; }
    if ((round == 1)); then
      [[ $info == *"\"sha256\":\"$sha\""* ]] || { echo "$tool: stored bytes differ from the file" >&2; exit 1; }
    fi
    curl -sf -X DELETE "$ctl/_control/uploads/$id" >/dev/null
    read -r wall user sys rss <"$work/time"
    echo "$tool $wall $user $sys $rss" >>"$results"
    printf 'round %d  %-8s %6.2f s  %7.1f MiB/s  cpu %5.2f s  peak RSS %6.1f MiB\n' "$round" "$tool" "$wall" \
      "$(calc "$size_mib / $wall")" "$(calc "$user + $sys")" "$(calc "$rss / 1024")"
  done
done

echo
echo "$size_mib MiB over $scheme loopback, $rounds runs each (MiB/s: median [min, max]):"
summary() {
  grep "^$1 " "$results" | awk -v mib="$size_mib" '{print mib / $2, $3 + $4, $5 / 1024}' | sort -n |
    awk '{t[NR] = $1; cpu += $2; if ($3 > rss) rss = $3}
         END {m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
              printf "%s %.1f %.1f %.1f %.2f %.1f\n", tool, m, t[1], t[NR], cpu / NR, rss}' tool="$1"
}
u=$(summary uploader)
c=$(summary curl)
for line in "$u" "$c"; do
  read -r tool med min max cpu rss <<<"$line"
  printf '  %-8s %7.1f [%.1f, %.1f]  mean cpu %.2f s  peak RSS %.1f MiB\n' "$tool" "$med" "$min" "$max" "$cpu" "$rss"
done
read -r _ umed _ <<<"$u"
read -r _ cmed _ <<<"$c"
printf '  ratio uploader / curl (medians): %.2f\n' "$(calc "$umed / $cmed")"
