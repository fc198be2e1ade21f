#!/usr/bin/env bash
# Prints which notes the built program finds in pure tones, as a new user would try them: for
# each note and level, `sox -n t.wav synth 2 sine F vol V`, then `mirelath --input t.wav
# --display none`, and the MIDI file read back with midicsv. A cell lists the notes of the
# note-ons, most frequent first (the first three, then how many more), and the number of
# note-ons in parentheses; "-" when there is none. Last come the velocities seen at each level.
#
#   tools/pitch_table.sh [BUILD_DIR]      (default: build; needs sox and midicsv)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
prog="$build/mirelath"
[ -x "$prog" ] || { echo "pitch_table: $prog is not built" >&2; exit 1; }
for tool in sox midicsv; do
  command -v "$tool" >/dev/null || { echo "pitch_table: needs $tool (scripts/setup.sh)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

notes=(G3 C4 E4 A4 C5 E5 F5 A5 C6 E6 A6 C7)
levels=(0.05 0.06 0.1 0.2 0.3 0.5 0.7 0.9 1.0)
names=(C C# D D# E F F# G G# A A# B)

midi_of() {  # G3 -> 55
  local oct=${1: -1} name=${1%?} i
  for i in "${!names[@]}"; do
    if [ "${names[$i]}" = "$name" ]; then echo $(( (oct + 1) * 12 + i )); fi
  done
}
name_of() { echo "${names[$(( $1 % 12 ))]}$(( $1 / 12 - 1 ))"; }

velocities="$work/velocities"
: > "$velocities"  # level velocity, one note-on a line
printf '| note (Hz) |'
for v in "${levels[@]}"; do printf ' %s |' "$v"; done
printf '\n|---|'
for _ in "${levels[@]}"; do printf -- '---|'; done
printf '\n'
for note in "${notes[@]}"; do
  m=$(midi_of "$note")
  hz=$(awk -v m="$m" 'BEGIN { printf "%.0f", 440 * 2 ^ ((m - 69) / 12) }')
  hzx=$(awk -v m="$m" 'BEGIN { printf "%.4f", 440 * 2 ^ ((m - 69) / 12) }')
  printf '| %s (%s) |' "$note" "$hz"
  for v in "${levels[@]}"; do
    (cd "$work" && rm -f test.mid t.wav &&
      sox -n t.wav synth 2 sine "$hzx" vol "$v" &&
      "$prog" --input t.wav --display none </dev/null >/dev/null 2>&1)
    ons="$work/ons"
    midicsv "$work/test.mid" | awk -F', *' '$3 == "Note_on_c" && $6 > 0 { print $5, $6 }' > "$ons"
    awk -v v="$v" '{ print v, $2 }' "$ons" >> "$velocities"
    total=$(wc -l < "$ons")
    if [ "$total" -eq 0 ]; then
      printf ' - |'
      continue
    fi
    found="" shown=0 more=0
    while read -r _ num; do
      if [ "$shown" -lt 3 ]; then
        found+="${found:+/}$(name_of "$num")"
        shown=$((shown + 1))
      else
        more=$((more + 1))
      fi
    done < <(cut -d' ' -f1 "$ons" | sort -n | uniq -c | sort -k1,1nr -k2,2n)
    [ "$more" -gt 0 ] && found+=" +$more"
    printf ' %s (%s) |' "$found" "$total"
  done
  printf '\n'
done
echo
echo "Velocities of the note-ons at each level (velocity x count):"
for v in "${levels[@]}"; do
  seen=$(awk -v v="$v" '$1 == v { print $2 }' "$velocities" | sort -n | uniq -c |
         awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')
  echo "  $v: ${seen:-none}"
done
