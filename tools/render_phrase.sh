#!/usr/bin/env bash
# Renders a phrase played by a General MIDI instrument as a mono 16-bit WAV file at 11025 Hz,
# through FluidSynth and the FluidR3 sound font, peak-normalised to -2 dB and rounded without dither, so the same arguments make the same bytes:
#
#   tools/render_phrase.sh OUT.wav PROGRAM SECONDS NOTE:ON:OFF [NOTE:ON:OFF ...]
#
# PROGRAM is the General MIDI program number from 0 (71 a clarinet, 73 a flute); each note is
# a MIDI note number with its note-on and note-off times in seconds; the file is SECONDS long.
# Needs fluidsynth, fluid-soundfont-gm, csvmidi (midicsv) and sox (scripts/setup.sh).
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: render_phrase.sh OUT.wav PROGRAM SECONDS NOTE:ON:OFF..." >&2
  exit 2
fi
out="$1" program="$2" seconds="$3"
shift 3
font=/usr/share/sounds/sf2/FluidR3_GM.sf2
[ -r "$font" ] || { echo "render_phrase: needs $font (fluid-soundfont-gm)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 480 ticks a quarter note at 500000 us a quarter note: 960 ticks a second.
ticks() { /usr/bin/python3 -c "import sys; print(round(float(sys.argv[1]) * 960))" "$1"; }
{
  echo "0, 0, Header, 1, 1, 480"
  echo "1, 0, Start_track"
  echo "1, 0, Tempo, 500000"
  echo "1, 0, Program_c, 0, $program"
  for n in "$@"; do
    IFS=: read -r note on off <<<"$n"
    echo "1, $(ticks "$on"), Note_on_c, 0, $note, 100"
    echo "1, $(ticks "$off"), Note_off_c, 0, $note, 0"
  done
  echo "1, $(ticks "$seconds"), End_track"
  echo "0, 0, End_of_file"
} >"$work/phrase.csv"
csvmidi "$work/phrase.csv" "$work/phrase.mid"
fluidsynth -ni -q -F "$work/phrase.raw" -T raw -O float -r 44100 -g 0.5 "$font" "$work/phrase.mid" >/dev/null
sox -D -t raw -r 44100 -e float -b 32 -c 2 "$work/phrase.raw" -b 16 "$out" \
  remix - rate 11025 trim 0 "$seconds" gain -n -2
