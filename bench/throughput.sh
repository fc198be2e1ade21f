#!/usr/bin/env bash
# Offline throughput of the whole program against aubionotes on the same file.
#   bench/throughput.sh [BUILD_DIR] [MINUTES]
# Prints seconds of audio per second of wall time for each, their ratio, and peak memory.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
minutes="${2:-10}"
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
read -r m_wall m_peak < <(PATH="$build:$PATH" measure "$build/mirelath" --input "$work/long.wav" \
  --display none --pace virtual --heap 300000)
read -r a_wall a_peak < <(measure aubionotes -i "$work/long.wav")

awk -v s="$seconds" -v mw="$m_wall" -v mp="$m_peak" -v aw="$a_wall" -v ap="$a_peak" 'BEGIN {
  if (mw < 0.01) mw = 0.01; if (aw < 0.01) aw = 0.01;
  printf "audio: %d s of random pure tones (22050 Hz mono)\n", s
  printf "mirelath:   %7.2f s wall  %8.1f x real time  peak %6.1f MiB\n", mw, s / mw, mp / 1024
  printf "aubionotes: %7.2f s wall  %8.1f x real time  peak %6.1f MiB\n", aw, s / aw, ap / 1024
  printf "mirelath is %.2f times as fast as aubionotes\n", aw / mw
}'
