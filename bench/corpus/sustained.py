#!/usr/bin/python3
"""Sustained blown and bowed notes: renders rows of held notes that swell, fade, tremble and
join legato, transcribes each row with Mirelath's pitch analysis and counts the rows that come
out right (every note once, at its pitch, and nothing more: no note split in two).

    sustained.py BUILD_DIR [--cache DIR] [--out DIR] [--jobs N] [--args "MIRELATH OPTIONS"]
                 [--per-row] [--programs "79 73 74 40"]

A row is NOTES notes of one General MIDI voice (FluidSynth, FluidR3_GM, reverb and chorus off,
as render.py renders the corpus): ocarina, flute, recorder and violin by default (--programs,
0-based), at one of three pitches of the voice's range, each note one of LENGTHS_MS long, all
shaped alike by one of SHAPES, joined legato (no gap, a step between pitches) or detached
(a gap of 120 ms, the same pitch repeated): 4 voices x 3 pitches x 7 shapes x 3 lengths x 2
joins = 504 rows. The shapes, on each note:
  flat    expression (CC11) held, velocity 90
  cresc   expression from 35 to 127 over the note
  dim     expression from 127 to 35
  swell   expression 45 to 127 and back
  vib     a vibrato of 25 cents at 5 Hz, expression trembling 5.5 Hz between 100 and 127 (4 dB)
  trem    the same, expression trembling between 70 and 127 (10 dB)
  vel     expression held; velocities 40, 110, 60, 100
The MIDI file a row was rendered from is its truth (1 tick = 1 ms). The rows are rendered once
into DIR (default ${XDG_CACHE_HOME:-~/.cache}/mirelath-corpus), in a folder named after this
script's and render.py's hashes. Prints the rows right, the note F1 at 50 and 100 ms and the
notes found against those played, a table of the rows right by voice and shape, and a last
line "sustained-json: {...}".
"""

import argparse
import json
import math
import os
import signal
import sys

import mido

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import render  # noqa: E402  (the corpus' tempo and tail)
import rowset  # noqa: E402  (rendering, transcribing and counting rows)

# program: three pitches within the voice's comfortable range
VOICES = {79: (64, 72, 81), 73: (62, 74, 86), 74: (72, 79, 88), 40: (57, 69, 81)}
NAMES = {79: "ocarina", 73: "flute", 74: "recorder", 40: "violin"}
SHAPES = ("flat", "cresc", "dim", "swell", "vib", "trem", "vel")
LENGTHS_MS = (300, 700, 1500)
JOINS = ("legato", "detached")
NOTES = 4
GAP_MS = 120
START_MS = 500
STEP_MS = 20  # expression and bend are sent this often


def rows(programs):
    out = []
    for prog in programs:
        for p in VOICES[prog]:
            for shape in SHAPES:
                for length in LENGTHS_MS:
                    for join in JOINS:
                        notes = []
                        t = START_MS
                        for i in range(NOTES):
                            pitch = p + (2 * (i % 2) if join == "legato" else 0)
                            v = (40, 110, 60, 100)[i] if shape == "vel" else 90
                            notes.append([t, t + length, pitch, v])
                            t += length + (0 if join == "legato" else GAP_MS)
                        out.append(dict(name=f"p{prog}-n{p}-{shape}-{length}-{join}", program=prog,
                                        shape=shape, notes=notes))
    return out


def expression(shape, u):
    """CC11 at the fraction u (0 .. 1) of a note held flat or in a crescendo, diminuendo or swell."""
    if shape == "cresc":
        return 35 + 92 * u
    if shape == "dim":
        return 127 - 92 * u
    if shape == "swell":
        return 45 + 82 * (1 - abs(2 * u - 1))
    return 127


def write_midi(path, program, shape, notes):
    mid = mido.MidiFile(type=0, ticks_per_beat=render.TICKS_PER_BEAT)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.append(mido.MetaMessage("set_tempo", tempo=render.TEMPO, time=0))
    tr.append(mido.Message("program_change", program=program, channel=0, time=0))
    events = []  # (tick, order, message): offs, then controls, then ons at one tick
    for on, off, p, v in notes:
        events.append((off, 0, mido.Message("note_off", note=p, velocity=0, channel=0)))
        events.append((on, 2, mido.Message("note_on", note=p, velocity=v, channel=0)))
        for ms in range(0, off - on, STEP_MS):
            u = ms / (off - on)
            if shape in ("vib", "trem"):
                depth = 13.5 if shape == "vib" else 28.5
                e = 127 - depth + depth * math.sin(2 * math.pi * 5.5 * ms / 1000)
                bend = round(8192 * 25 / 200 * math.sin(2 * math.pi * 5.0 * ms / 1000))
                events.append((on + ms, 1, mido.Message("pitchwheel", pitch=bend, channel=0)))
            else:
                e = expression(shape, u)
            events.append((on + ms, 1, mido.Message("control_change", control=11,
                                                    value=int(round(e)), channel=0)))
    events.sort(key=lambda e: (e[0], e[1]))
    now = 0
    for tick, _, msg in events:
        tr.append(msg.copy(time=tick - now))
        now = tick
    end = notes[-1][1] + round(render.TAIL_SECONDS * 1000)
    tr.append(mido.MetaMessage("end_of_track", time=end - now))
    mid.save(path)


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quietly, into `head`
    ap = argparse.ArgumentParser(description="Sustained blown and bowed notes through the pitch analysis.")
    rowset.add_arguments(ap)
    ap.add_argument("--programs", default=" ".join(str(p) for p in VOICES),
                    help="General MIDI programs, 0-based, of " + ", ".join(str(p) for p in VOICES))
    a = ap.parse_args()
    programs = [int(p) for p in a.programs.split()]
    folder = rowset.cache_folder(a.cache, "sustained.py")
    items = rows(programs)
    rowset.render_rows(folder, items, lambda path, row: write_midi(path, row["program"], row["shape"], row["notes"]), a.jobs)
    results = rowset.score_rows(a, folder, items, "mirelath-sustained.")
    summary, by = rowset.tally(items, results, lambda row: (row["program"], row["shape"]), a.per_row, 28)
    per = len(items) // (len(programs) * len(SHAPES))
    print("rows right by voice and shape, of %d rows each:" % per)
    print("%-10s" % "" + "".join("%7s" % s for s in SHAPES))
    for prog in programs:
        print("%-10s" % NAMES[prog] + "".join("%7d" % sum(by[(prog, s)]) for s in SHAPES))
    print("sustained-json: " + json.dumps(summary))


if __name__ == "__main__":
    main()
