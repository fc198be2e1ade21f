#!/usr/bin/env bash
# Transcribes the evaluation corpus with Mirelath (in each analysis) and with aubionotes, and
# prints note F1 at 50 and 100 ms, frame accuracy and onset bias per timbre and overall.
#
#   bench/corpus/compare.sh BUILD_DIR [--set dev|devvoice|heldout|all|wide|wideheld|indep|widest]
#                           [--analyses "poles pitch live"]
#                           [--cache DIR] [--out DIR] [--jobs N] [--args "MIRELATH OPTIONS"]
#                           [--block-seconds S] [--tempo-map] [--per-file]
#
# The corpus is rendered once into DIR (default ${XDG_CACHE_HOME:-~/.cache}/mirelath-corpus),
# in a folder named after render.py's hash, so a changed generator renders afresh. The
# transcriptions go to a fresh temporary folder, removed at the end, or to --out DIR, kept
# there (its dev/ and heldout/ folders are replaced on every run).
# "live" in --analyses scores what the live MIDI port sends in pitch mode (livetrace.py): each
# note from the block it was sent at, a revised note a note of its own.
# An analysis that the build refuses (`--analysis` unknown or the name not accepted) shows
# as n/a; the designed analysis "poles" is then run without the option, as it is the
# default. The last line of each set is "corpus-json: {...}" with every figure.
# "all" is dev and heldout; devvoice (more sung melodies, for development) is asked for alone.
# "widest" is the wide sets: wide (development), wideheld (held out), indep (independent).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
py=/usr/bin/python3

usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0" >&2; exit 2; }
[ $# -ge 1 ] || usage
build=$1; shift
set_arg=dev
analyses="poles pitch"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/mirelath-corpus
out=""
jobs=8
extra=""
block_seconds=""
per_file=""
tempo_map=""
while [ $# -gt 0 ]; do
  case $1 in
    --set) set_arg=$2; shift 2 ;;
    --analyses) analyses=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --args) extra=$2; shift 2 ;;
    --block-seconds) block_seconds=$2; shift 2 ;;
    --per-file) per_file=1; shift ;;
    --tempo-map) tempo_map=1; shift ;;
    -h|--help) usage ;;
    *) echo "compare.sh: unknown option $1" >&2; usage ;;
  esac
done
case $set_arg in
  dev|devvoice|heldout|wide|wideheld|indep) sets=$set_arg ;;
  all) sets="dev heldout" ;;
  widest) sets="wide wideheld indep" ;;
  *) echo "compare.sh: --set is dev, devvoice, heldout, all, wide, wideheld, indep or widest" >&2; exit 2 ;;
esac
build=$(cd "$build" && pwd)
[ -x "$build/mirelath" ] || { echo "compare.sh: no mirelath in $build (build it first)" >&2; exit 1; }
command -v aubionotes >/dev/null || { echo "compare.sh: aubionotes missing (scripts/setup.sh)" >&2; exit 1; }
export PATH="$build:$PATH"

corpus=$cache/$(sha256sum "$here/render.py" | cut -c1-12)
for s in $sets; do "$py" "$here/render.py" "$corpus" --set "$s" --jobs "$jobs"; done

if [ -n "$out" ]; then
  mkdir -p "$out"; res=$(cd "$out" && pwd)
else
  res=$(mktemp -d "${TMPDIR:-/tmp}/mirelath-compare.XXXXXX")
  trap 'rm -rf "$res"' EXIT
fi

# Which analyses this build runs: "name:options" for each, or n/a.
systems="" na="" run_specs=""
probe=$(mktemp -d "${TMPDIR:-/tmp}/mirelath-probe.XXXXXX")
for a in $analyses; do
  # "live": the pitch analysis as its live MIDI port hears it (livetrace.py), scored as notes.
  if [ "$a" = live ]; then
    if (cd "$probe" && mirelath --analysis pitch --input tone:440:0.2 --display none --pace virtual \
          </dev/null >/dev/null 2>"$probe/err"); then
      systems+=" mirelath-live:notes"
      run_specs+="mirelath-live"$'\t'"--analysis pitch $extra"$'\n'
    else
      echo "compare.sh: analysis live: n/a ($(head -n1 "$probe/err"))" >&2
      systems+=" mirelath-live:notes"; na+=" mirelath-live"
    fi
    continue
  fi
  if (cd "$probe" && mirelath --analysis "$a" --input tone:440:0.2 --display none --pace virtual \
        </dev/null >/dev/null 2>"$probe/err"); then
    opt="--analysis $a"
  elif [ "$a" = poles ] && grep -q -- "--analysis" "$probe/err"; then
    opt=""  # no such option yet: the designed analysis is the default
    echo "compare.sh: this build has no --analysis; poles is its default analysis" >&2
  else
    echo "compare.sh: analysis $a: n/a ($(head -n1 "$probe/err"))" >&2
    systems+=" mirelath-$a:mirelath"; na+=" mirelath-$a"
    continue
  fi
  systems+=" mirelath-$a:mirelath"
  run_specs+="mirelath-$a"$'\t'"$opt $extra"$'\n'
done
rm -rf "$probe"
systems+=" aubionotes:aubio"

# One transcription: SYSTEM WAV OUTPUT OPTIONS (tab-separated on one line); xargs calls it.
# shellcheck disable=SC2317
worker() {
  IFS=$'\t' read -r system wav dest opts <<<"$1"
  mkdir -p "$(dirname "$dest")"
  if [ "$system" = aubionotes ]; then
    timeout 300 nice aubionotes -i "$wav" >"$dest.part" 2>"$dest.log" && mv "$dest.part" "$dest"
  else
    local tmp; tmp=$(mktemp -d "$RES/run.XXXXXX")
    # shellcheck disable=SC2086 # the options are words
    # A run that hangs (a prompt waiting for a key, say) is cut off and scores as failed.
    if [ "$system" = mirelath-live ]; then
      # shellcheck disable=SC2086
      if (cd "$tmp" && MIRELATH_MIDI_TRACE="$tmp/trace" timeout 300 nice mirelath $opts --input "$wav" \
            --display none --pace virtual </dev/null >"$tmp/out" 2>"$dest.log"); then
        # shellcheck disable=SC2086
        "$PY" "$HERE/livetrace.py" "$tmp/trace" $BLOCK_ARG >"$dest.part" && mv "$dest.part" "$dest"
      fi
    elif (cd "$tmp" && timeout 300 nice mirelath $opts --input "$wav" --display none --pace virtual \
          </dev/null >"$tmp/out" 2>"$dest.log"); then
      mv "$tmp/test.mid" "$dest"
    fi
    rm -rf "$tmp"
  fi
  echo >>"$RES/progress"
}
export -f worker
export PY="$py" HERE="$here" BLOCK_ARG="${block_seconds:+--block-seconds $block_seconds}"

for s in $sets; do
  src=$corpus/$s
  rs=$res/$s
  rm -rf "$rs"  # never score an earlier run's file where this run's failed
  mkdir -p "$rs"
  : >"$rs/progress"
  list=$rs/jobs
  : >"$list"
  while IFS=$'\t' read -r timbre name wav _; do
    while IFS=$'\t' read -r system opts; do
      [ -n "$system" ] || continue
      ext=.mid; [ "$system" = mirelath-live ] && ext=.txt
      printf '%s\t%s\t%s\t%s\n' "$system" "$src/$wav" "$rs/$system/$timbre/$name$ext" "$opts" >>"$list"
    done <<<"$run_specs"
    printf '%s\t%s\t%s\t\n' aubionotes "$src/$wav" "$rs/aubionotes/$timbre/$name.txt" >>"$list"
  done <"$src/manifest.tsv"
  total=$(wc -l <"$list")
  # shellcheck disable=SC2016 # $1 is the inner shell's
  RES=$rs xargs -d '\n' -P "$jobs" -n 1 bash -c 'worker "$1"' _ <"$list" &
  xpid=$!
  while kill -0 "$xpid" 2>/dev/null; do
    [ -t 2 ] && printf '\r%s: %d/%d transcriptions' "$s" "$(wc -l <"$rs/progress")" "$total" >&2
    sleep 0.3
  done
  wait "$xpid"
  printf '\r%s: %d/%d transcriptions done\n' "$s" "$(wc -l <"$rs/progress")" "$total" >&2
  args=(--systems "$systems" --na "$na" --set-name "$s" --json "$rs/summary.json" --jobs "$jobs")
  [ -n "$block_seconds" ] && args+=(--block-seconds "$block_seconds")
  [ -n "$per_file" ] && args+=(--per-file)
  [ -n "$tempo_map" ] && args+=(--tempo-map)
  echo
  "$py" "$here/table.py" "$src" "$rs" "${args[@]}"
done
[ -n "$out" ] && echo "transcriptions and summary.json in $res" >&2
exit 0
