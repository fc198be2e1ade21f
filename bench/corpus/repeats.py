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
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import render  # noqa: E402  (the corpus' MIDI writer, FluidSynth call and WAV writer)
import score   # noqa: E402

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


def render_row(folder, program, row):
    wav = os.path.join(folder, row["name"] + ".wav")
    mid = os.path.join(folder, row["name"] + ".mid")
    if os.path.exists(wav) and os.path.exists(mid):
        return
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        tmp_mid = os.path.join(tmp, "truth.mid")
        render.write_midi(tmp_mid, program, row["notes"])
        y = render.fluid_render(tmp_mid, tmp)
        tmp_wav = os.path.join(tmp, "out.wav")
        render.write_wav(tmp_wav, y, row["notes"])
        os.replace(tmp_mid, mid)
        os.replace(tmp_wav, wav)


def transcribe(build, opts, wav, dest):
    with tempfile.TemporaryDirectory() as tmp:
        cmd = [os.path.join(build, "mirelath"), "--analysis", "pitch", *opts, "--input", wav,
               "--display", "none", "--pace", "virtual"]
        r = subprocess.run(cmd, cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
        if r.returncode != 0:
            return False
        shutil.move(os.path.join(tmp, "test.mid"), dest)
        return True


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quietly, into `head`
    ap = argparse.ArgumentParser(description="Repeated piano notes through the pitch analysis.")
    ap.add_argument("build", help="build folder holding mirelath")
    ap.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME")
                                                    or os.path.expanduser("~/.cache"), "mirelath-corpus"))
    ap.add_argument("--out", help="keep the transcriptions here (default: a temporary folder)")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--args", default="", help="more options for mirelath")
    ap.add_argument("--per-row", action="store_true", help="print every row's figures")
    ap.add_argument("--program", type=int, default=PROGRAM, help="General MIDI program, 0-based")
    ap.add_argument("--note-ms", type=int, default=NOTE_MS, help="length of every note")
    a = ap.parse_args()
    build = os.path.abspath(a.build)

    h = hashlib.sha256()
    for f in ("repeats.py", "render.py"):
        with open(os.path.join(HERE, f), "rb") as fh:
            h.update(fh.read())
    name = "repeats-" + h.hexdigest()[:12]
    if a.program != PROGRAM or a.note_ms != NOTE_MS:
        name += "-p%d-%dms" % (a.program, a.note_ms)
    folder = os.path.join(a.cache, name)
    os.makedirs(folder, exist_ok=True)
    items = rows(a.note_ms)
    with ThreadPoolExecutor(max_workers=a.jobs) as ex:
        list(ex.map(lambda r: render_row(folder, a.program, r), items))

    out = a.out or tempfile.mkdtemp(prefix="mirelath-repeats.")
    os.makedirs(out, exist_ok=True)
    opts = a.args.split()

    def one(row):
        wav = os.path.join(folder, row["name"] + ".wav")
        dest = os.path.join(out, row["name"] + ".mid")
        if not transcribe(build, opts, wav, dest):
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
        # F1 = 2 tp / (ref + est): the matched notes back from each row's F1.
        tp50 += r["f1_50"] * (r["n_ref"] + r["n_est"]) / 2
        tp100 += r["f1_100"] * (r["n_ref"] + r["n_est"]) / 2
        n_ref += r["n_ref"]
        n_est += r["n_est"]
        by.setdefault((row["gap"], row["velocity"]), []).append(ok)
        if a.per_row:
            print("%-14s F1@50 %.3f  F1@100 %.3f  est/ref %d/%d%s"
                  % (row["name"], r["f1_50"], r["f1_100"], r["n_est"], r["n_ref"], "" if ok else "  x"))
    f50 = 2 * tp50 / (n_ref + n_est) if n_ref + n_est else 0.0
    f100 = 2 * tp100 / (n_ref + n_est) if n_ref + n_est else 0.0
    print("rows right: %d of %d; notes: F1@50 %.3f  F1@100 %.3f  est/ref %d/%d"
          % (right, len(items), f50, f100, n_est, n_ref))
    print("rows right by gap (ms) and velocity, of %d pitches:" % len(PITCHES))
    print("gap  " + "".join("  v%-4d" % v for v in VELOCITIES))
    for gap in GAPS_MS:
        print("%-5d" % gap + "".join("  %-5d" % sum(by[(gap, v)]) for v in VELOCITIES))
    print("repeats-json: " + json.dumps(dict(rows_right=right, rows=len(items), f1_50=round(f50, 4),
                                             f1_100=round(f100, 4), n_est=int(n_est), n_ref=int(n_ref))))


if __name__ == "__main__":
    main()
