#!/usr/bin/env bash
# Offline throughput of the whole program against aubionotes on the same file.
#   bench/throughput.sh [BUILD_DIR] [MINUTES] [ANALYSES]
# ANALYSES: the program's analyses to run, "poles", "pitch" or "poles pitch" (the default).
# Prints seconds of audio per second of wall time for each, their ratio, and peak memory.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
minutes="${2:-10}"
analyses="${3:-poles pitch}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))

"$build/make_tones" "$work/long.wav" 22050 --random "$seconds" 7

measure() {  # prints "wall_seconds peak_kib"
  local log="$work/time.log"
  /usr/bin/time -f "%e %M" -o "$log" "$@" >/dev/null 2>"$work/err.log" </dev/null || {
    cat "$work/err.log" >&2
    return 1
  }
  cat "$log"
}

cd "$work"
read -r a_wall a_peak < <(measure aubionotes -i "$work/long.wav")
printf "audio: %d s of random pure tones (22050 Hz mono)\n" "$seconds"
for a in $analyses; do
  # A note-on per block is possible in the designed analysis: the heap holds the events.
  read -r m_wall m_peak < <(PATH="$build:$PATH" measure "$build/mirelath" --input "$work/long.wav" \
    --display none --pace virtual --heap 300000 --analysis "$a")
  awk -v a="$a" -v s="$seconds" -v mw="$m_wall" -v mp="$m_peak" -v aw="$a_wall" 'BEGIN {
    if (mw < 0.01) mw = 0.01; if (aw < 0.01) aw = 0.01;
    printf "mirelath %-6s %7.2f s wall  %8.1f x real time  peak %6.1f MiB  (%.2f times as fast as aubionotes)\n",
      a ":", mw, s / mw, mp / 1024, aw / mw
  }'
done
awk -v s="$seconds" -v aw="$a_wall" -v ap="$a_peak" 'BEGIN {
  if (aw < 0.01) aw = 0.01;
  printf "aubionotes:     %7.2f s wall  %8.1f x real time  peak %6.1f MiB\n", aw, s / aw, ap / 1024
}'
