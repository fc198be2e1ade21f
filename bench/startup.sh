#!/usr/bin/env bash
# What a run costs before and after its audio: the program's start-up (libraries, the mixer
# utility it runs eight times, the emulated PC's memory) and its end, measured on a run so
# short that they are nearly all of it.
#   bench/startup.sh [BUILD_DIR] [RUNS]
# Prints the median and the fastest wall time of RUNS runs (default 21) of --help and of
# half a second of tone, and the page faults of one tone run, the mixer utility's included.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
runs="${2:-21}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH="$build:$PATH"

# Median and fastest of `runs` wall times, in milliseconds, of the command given.
walls() {
  local i
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" </dev/null >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000))
  done | sort -n | awk '{ v[NR] = $1 } END { printf "median %6.1f ms  fastest %6.1f ms\n", v[int((NR + 1) / 2)] / 1000, v[1] / 1000 }'
}

printf "%-28s %s\n" "mirelath --help:" "$(walls "$build/mirelath" --help)"
printf "%-28s %s\n" "0.5 s of tone, no window:" \
  "$(walls "$build/mirelath" --input tone:440:0.5 --display none --pace virtual)"
if command -v perf >/dev/null 2>&1; then
  faults=$(perf stat -x, -e page-faults "$build/mirelath" --input tone:440:0.5 --display none \
    --pace virtual </dev/null 2>&1 >/dev/null | awk -F, '/page-faults/ { print $1 }')
  printf "%-28s %s\n" "page faults of a tone run:" "${faults:-unknown}"
fi
