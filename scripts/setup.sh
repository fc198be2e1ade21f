#!/usr/bin/env bash
# Installs every Debian package Mirelath needs to build, test, run its example and benchmarks.
# Safe to run again. Needs root (or sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config git ca-certificates \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  libsndfile1-dev libsoxr-dev libsdl2-dev libpng-dev zlib1g-dev \
  console-setup-linux midicsv tmux aubio-tools time \
  fluidsynth fluid-soundfont-gm python3-mir-eval python3-mido python3-numpy python3-scipy sox
