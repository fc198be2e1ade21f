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
import hashlib
import json
import math
import os
import shutil
import signal
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import mido

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import render  # noqa: E402  (the corpus' FluidSynth call and WAV writer)
import repeats  # noqa: E402  (the transcription of one row)
import score  # noqa: E402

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


def render_row(folder, row):
    wav = os.path.join(folder, row["name"] + ".wav")
    mid = os.path.join(folder, row["name"] + ".mid")
    if os.path.exists(wav) and os.path.exists(mid):
        return
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        tmp_mid = os.path.join(tmp, "truth.mid")
        write_midi(tmp_mid, row["program"], row["shape"], row["notes"])
        y = render.fluid_render(tmp_mid, tmp)
        tmp_wav = os.path.join(tmp, "out.wav")
        render.write_wav(tmp_wav, y, row["notes"])
        os.replace(tmp_mid, mid)
        os.replace(tmp_wav, wav)


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quietly, into `head`
    ap = argparse.ArgumentParser(description="Sustained blown and bowed notes through the pitch analysis.")
    ap.add_argument("build", help="build folder holding mirelath")
    ap.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME")
                                                    or os.path.expanduser("~/.cache"), "mirelath-corpus"))
    ap.add_argument("--out", help="keep the transcriptions here (default: a temporary folder)")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--args", default="", help="more options for mirelath")
    ap.add_argument("--per-row", action="store_true", help="print every row's figures")
    ap.add_argument("--programs", default=" ".join(str(p) for p in VOICES),
                    help="General MIDI programs, 0-based, of " + ", ".join(str(p) for p in VOICES))
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    programs = [int(p) for p in a.programs.split()]

    h = hashlib.sha256()
    for f in ("sustained.py", "render.py"):
        with open(os.path.join(HERE, f), "rb") as fh:
            h.update(fh.read())
    folder = os.path.join(a.cache, "sustained-" + h.hexdigest()[:12])
    os.makedirs(folder, exist_ok=True)
    items = rows(programs)
    with ThreadPoolExecutor(max_workers=a.jobs) as ex:
        list(ex.map(lambda r: render_row(folder, r), items))

    out = a.out or tempfile.mkdtemp(prefix="mirelath-sustained.")
    os.makedirs(out, exist_ok=True)
    opts = a.args.split()

    def one(row):
        wav = os.path.join(folder, row["name"] + ".wav")
        dest = os.path.join(out, row["name"] + ".mid")
        if not repeats.transcribe(build, opts, wav, dest):
            return dict(f1_50=0.0, f1_100=0.0, n_ref=NOTES, n_est=0, failed=True)
        return score.score_pair(os.path.join(folder, row["name"] + ".mid"), dest)

    with ThreadPoolExecutor(max_workers=a.jobs) as ex:
        results = list(ex.map(one, items))
    if not a.out:
        shutil.rmtree(out)

    right = 0
    tp50 = tp100 = n_ref = n_est = 0.0
    by = {}
    for row, r in zip(items, results):
        ok = r["f1_100"] == 1.0
        right += ok
        tp50 += r["f1_50"] * (r["n_ref"] + r["n_est"]) / 2
        tp100 += r["f1_100"] * (r["n_ref"] + r["n_est"]) / 2
        n_ref += r["n_ref"]
        n_est += r["n_est"]
        by.setdefault((row["program"], row["shape"]), []).append(ok)
        if a.per_row:
            print("%-28s F1@50 %.3f  F1@100 %.3f  est/ref %d/%d%s"
                  % (row["name"], r["f1_50"], r["f1_100"], r["n_est"], r["n_ref"], "" if ok else "  x"))
    f50 = 2 * tp50 / (n_ref + n_est) if n_ref + n_est else 0.0
    f100 = 2 * tp100 / (n_ref + n_est) if n_ref + n_est else 0.0
    print("rows right: %d of %d; notes: F1@50 %.3f  F1@100 %.3f  est/ref %d/%d"
          % (right, len(items), f50, f100, n_est, n_ref))
    per = len(items) // (len(programs) * len(SHAPES))
    print("rows right by voice and shape, of %d rows each:" % per)
    print("%-10s" % "" + "".join("%7s" % s for s in SHAPES))
    for prog in programs:
        print("%-10s" % NAMES[prog] + "".join("%7d" % sum(by[(prog, s)]) for s in SHAPES))
    print("sustained-json: " + json.dumps(dict(rows_right=right, rows=len(items), f1_50=round(f50, 4),
                                               f1_100=round(f100, 4), n_est=int(n_est), n_ref=int(n_ref))))


if __name__ == "__main__":
    main()
