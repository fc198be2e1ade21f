#!/usr/bin/env bash
# Installs what is missing, builds Mirelath and transcribes the bundled example into test.mid
# (and the screen into test.png) in the current directory.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh" --if-missing
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc 2>/dev/null || echo 2)" --target mirelath pas_exe
# The card's mixer utility and the graphics driver file lie next to the program, where it
# finds them.
"$top/build/mirelath" --input "$top/examples/melody.wav" \
  --display none --png test.png "$@"
