#!/usr/bin/python3
"""Repeated piano notes: renders rows of one note struck again and again after a short gap,
transcribes each row with Mirelath's pitch analysis and counts the rows that come out right.

    repeats.py BUILD_DIR [--cache DIR] [--out DIR] [--jobs N] [--args "MIRELATH OPTIONS"]
               [--per-row] [--program N] [--note-ms MS]

A row is NOTES notes of the General MIDI piano (FluidSynth, FluidR3_GM, reverb and chorus
off, as render.py renders the corpus; --program another voice, 0-based), each NOTE_MS long
(--note-ms), at one of PITCHES, the gaps between them one of GAPS_MS, every note of a row at
one of VELOCITIES: 7 x 3 x 3 = 63 rows. The MIDI file a row was rendered from is its truth
(1 tick = 1 ms). A row is right when its transcription's note F1 at 100 ms is 1: every note
found, at its pitch, and nothing more. The rows are rendered once into DIR (default
${XDG_CACHE_HOME:-~/.cache}/mirelath-corpus), in a folder named after this script's and
render.py's hashes (and the program and note length when they are not the defaults). Prints
the rows right out of 63, the note F1 at 50 and 100 ms over all notes, a table by gap and
velocity, and a last line "repeats-json: {...}".
"""

import argparse
import json
import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import render  # noqa: E402  (the corpus' MIDI writer)
import rowset  # noqa: E402  (rendering, transcribing and counting rows)

PROGRAM = 0              # General MIDI acoustic grand piano
PITCHES = (40, 48, 55, 62, 69, 76, 84)
GAPS_MS = (40, 80, 120)
VELOCITIES = (50, 80, 110)
NOTES = 4
NOTE_MS = 250
START_MS = 500


def rows(note_ms):
    out = []
    for p in PITCHES:
        for gap in GAPS_MS:
            for v in VELOCITIES:
                notes = []
                t = START_MS
                for _ in range(NOTES):
                    notes.append([t, t + note_ms, p, v])
                    t += note_ms + gap
                out.append(dict(name=f"p{p}-g{gap}-v{v}", pitch=p, gap=gap, velocity=v, notes=notes))
    return out


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quietly, into `head`
    ap = argparse.ArgumentParser(description="Repeated piano notes through the pitch analysis.")
    rowset.add_arguments(ap)
    ap.add_argument("--program", type=int, default=PROGRAM, help="General MIDI program, 0-based")
    ap.add_argument("--note-ms", type=int, default=NOTE_MS, help="length of every note")
    a = ap.parse_args()
    suffix = "" if a.program == PROGRAM and a.note_ms == NOTE_MS else "-p%d-%dms" % (a.program, a.note_ms)
    folder = rowset.cache_folder(a.cache, "repeats.py", suffix)
    items = rows(a.note_ms)
    rowset.render_rows(folder, items, lambda path, row: render.write_midi(path, a.program, row["notes"]), a.jobs)
    results = rowset.score_rows(a, folder, items, "mirelath-repeats.")
    summary, by = rowset.tally(items, results, lambda row: (row["gap"], row["velocity"]), a.per_row, 14)
    print("rows right by gap (ms) and velocity, of %d pitches:" % len(PITCHES))
    print("gap  " + "".join("  v%-4d" % v for v in VELOCITIES))
    for gap in GAPS_MS:
        print("%-5d" % gap + "".join("  %-5d" % sum(by[(gap, v)]) for v in VELOCITIES))
    print("repeats-json: " + json.dumps(summary))


if __name__ == "__main__":
    main()
