#!/usr/bin/env bash
# Makes the README's pictures from the bundled example, in pitch mode: the live screen as the
# program leaves it (docs/pictures/screen-pitch.png) and the whole take as a piano roll
# (docs/pictures/roll.png). Build first (scripts/run-example.sh or scripts/test.sh); the
# program is taken from BUILD_DIR (default build/).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
build="$(cd "$build" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/mirelath" --input "$top/examples/melody.wav" --analysis pitch --display none -o melody.mid \
  --png screen-pitch.png --roll roll.png </dev/null
mkdir -p "$top/docs/pictures"
cp screen-pitch.png roll.png "$top/docs/pictures/"
echo "wrote docs/pictures/screen-pitch.png and docs/pictures/roll.png"
