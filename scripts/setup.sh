#!/usr/bin/env bash
# Installs every Debian package Mirelath needs to build, test, run its example and benchmarks.
# Safe to run again. Needs root (or sudo).
# With --if-missing it first checks, quietly, and installs only when a package is missing: the
# other scripts call it so, and a fresh machine needs no separate set-up step.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libsoxr-dev libsamplerate0-dev libsdl2-dev libasound2-dev libpng-dev zlib1g-dev
  console-setup-linux midicsv tmux aubio-tools time strace
  fluidsynth fluid-soundfont-gm timgm6mb-soundfont musescore-general-soundfont-small timidity freepats
  python3-mir-eval python3-mido python3-numpy python3-scipy sox
  librtmidi-dev libjack-jackd2-dev libpulse-dev jackd2 pulseaudio pulseaudio-utils
)
if [ "${1:-}" = "--if-missing" ]; then
  missing=()
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "setup: installing what is missing (${missing[*]})" >&2
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${packages[@]}"
