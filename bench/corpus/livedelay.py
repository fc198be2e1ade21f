#!/usr/bin/python3
"""Where the live port's notes lose time, and where its false notes come from, note by note.

    livedelay.py BUILD_DIR SET_DIR [--jobs N] [--cancel] [--sooner] [NAME=VALUE ...]

SET_DIR is a rendered set (compare.sh's cache, e.g. ~/.cache/mirelath-corpus/<hash>/dev): each
timbre's folder holds WAV files beside their MIDI truth. Every file is run through
BUILD_DIR/pitch_notes with trace=1 live=1 (NAME=VALUE are passed on: the estimator's settings
and the segmentation's tuning), which gives every block's estimate and the notes the live port
was sent, each from the block it was sent in, as livetrace.py reads them from a real run.

For every note of the truth, from its onset: the first block above the gate, the first block
whose estimate names the note, and the block whose note-on of that key went out (each as the
time from the onset to that block's end, the earliest a listener can hear it). The notes are
taken apart by what came before them: silence (a gap of more than 30 ms), legato (another
note up to its onset) and repeats (the same note again, within 200 ms: its tail still reads it). A note missed at 50 ms is missed
because its pitch was never read, read late, or read in time and sent late (or never); the
notes missed are also counted by how late their note-on went out: within a block past the 50
ms, within two, later, or never.

With --sooner, the live F1@50 and F1@100 (means over the files, as compare.sh's) with every
note the port sent moved one, two and three blocks earlier: what deciding sooner alone could
gain, whatever the decision, against the notes that are wrong whenever they go out.

Every note the port sent that matched no note of the truth at 50 ms is named by what was
sounding: the right note sent too late, an octave (or twelfth) off, a neighbour (up to two
semitones), the note before (still ringing), or another.

With --cancel, for the legato notes only: whether a difference function of the newest 16 ms
(as the estimate's, YIN's threshold 0.2) reads the new note within 50 ms of its onset on the
signal as it is, and on the signal with the last note cancelled (x(t) - x(t - T), T the last
note's period from the truth; the cancellation model of A. de Cheveigne, "Separation of
concurrent harmonic sounds", J. Acoust. Soc. Am. 93, 1993): how much a reading of what is new
could gain where the last note's release is still the louder sound.
"""

import argparse
import collections
import glob
import math
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import mir_eval
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402

P = score.BLOCK_SECONDS
GATE_DB = -42.0   # the estimator's level gate
GAP = 0.03        # a note after a gap longer than this comes out of silence ...
RING = 0.2        # ... unless it repeats the note before within this, whose tail still reads it
WITHIN = 0.05     # the onset tolerance scored
SEARCH = 40       # blocks searched from an onset


def sooner(build, wav, extra, blocks=(0, 1, 2, 3)):
    """The live scores of one file with every note the port sent `k` blocks earlier, per k."""
    ref = score.midi_notes(wav[:-4] + ".mid", velocities=True)
    _, live = run(build, wav, extra)
    out = []
    for k in blocks:
        s = score.score_notes(ref, [(a - k * P, b - k * P, n) for a, b, n in live])
        out.append((s["f1_50"], s["f1_100"]))
    return out


def run(build, wav, extra):
    r = subprocess.run([os.path.join(build, "pitch_notes"), wav, "trace=1", "live=1"] + extra,
                       capture_output=True, text=True, check=True)
    blocks = {}
    for line in r.stderr.splitlines():
        w = line.split()
        blocks[round(float(w[0]) / P)] = (int(w[1]), float(w[9]), float(w[7]))  # voiced, pitch, level
    live = sorted((float(a), float(b), int(n)) for a, b, n in (line.split() for line in r.stdout.splitlines()))
    return blocks, live


def wrong_kind(ref, onset, note):
    """What a live note at `onset` that matched nothing was, against the truth around it."""
    sounding = [i for i, (t0, t1, _) in enumerate(ref) if t0 <= onset < t1]
    coming = [i for i, (t0, _, _) in enumerate(ref) if onset < t0 < onset + 0.1]
    if not sounding and not coming:
        return "nothing sounding"
    i = sounding[-1] if sounding else coming[0]
    if coming and ref[i][2] != note:
        i = coming[0]
    t0, _, p = ref[i]
    if note == p:
        return "right, late" if onset - t0 > WITHIN else "right, again"
    if i > 0 and note == ref[i - 1][2] and onset - t0 < 0.15:
        return "the note before"
    if abs(note - p) in (12, 19, 24):
        return "octave"
    if abs(note - p) <= 2:
        return "neighbour"
    return "other"


def analyse(build, wav, extra):
    ref = score.midi_notes(wav[:-4] + ".mid")
    blocks, live = run(build, wav, extra)
    timbre = os.path.basename(os.path.dirname(wav))
    matched = []
    if live and ref:
        ref_iv, ref_hz = score.to_arrays(ref)
        est_iv, est_hz = score.to_arrays(live)
        matched = mir_eval.transcription.match_notes(ref_iv, ref_hz, est_iv, est_hz, onset_tolerance=WITHIN,
                                                     pitch_tolerance=score.PITCH_TOLERANCE_CENTS, offset_ratio=None)
    hit = {i for i, _ in matched}
    used = {j for _, j in matched}
    notes = []
    for i, (t0, t1, p) in enumerate(ref):
        before = ref[i - 1] if i else None
        kind = ("silence" if not before or (t0 - before[1] > GAP and not (before[2] == p and t0 - before[1] <= RING))
                else "repeat" if before[2] == p else "legato")
        first = int(math.floor(t0 / P)) + 1
        gate = read = None
        for k in range(first, first + SEARCH):
            if k not in blocks:
                break
            voiced, pitch, level = blocks[k]
            if gate is None and level > GATE_DB:
                gate = k * P - t0
            if read is None and voiced and round(pitch) == p:
                read = k * P - t0
        sent = next((a - t0 for a, _, n in live if n == p and t0 - WITHIN <= a < t1 + WITHIN), None)
        notes.append(dict(timbre=timbre, kind=kind, gate=gate, read=read, sent=sent, hit=i in hit))
    wrong = [dict(timbre=timbre, kind=wrong_kind(ref, a, n)) for j, (a, _, n) in enumerate(live) if j not in used]
    return notes, wrong


def yin(x, fs, fmin=60.0, fmax=2000.0, window=0.016):
    """The frequency of the newest `window` seconds of x: the first dip of the cumulative-mean
    normalised difference under 0.2, else its least."""
    tmax, tmin, w = int(fs / fmin), int(fs / fmax), int(window * fs)
    seg = x[-(w + tmax):]
    ref = seg[-w:]
    d = np.array([np.sum((ref - seg[len(seg) - w - t:len(seg) - t]) ** 2) for t in range(1, tmax + 1)])
    cm = d * np.arange(1, tmax + 1) / np.maximum(np.cumsum(d), 1e-12)
    for t in range(tmin, tmax - 1):
        if cm[t] < 0.2 and cm[t] <= cm[t + 1]:
            return fs / (t + 1)
    return fs / (tmin + int(np.argmin(cm[tmin:])) + 1)


def cancelled(wav):
    """For each legato note: (read within 50 ms as it is, read within 50 ms with the last note cancelled)."""
    import scipy.io.wavfile
    fs, x = scipy.io.wavfile.read(wav)
    x = x.astype(float)
    if x.ndim > 1:
        x = x.mean(axis=1)
    ref = score.midi_notes(wav[:-4] + ".mid")
    out = []
    for i in range(1, len(ref)):
        t0, _, p = ref[i]
        last = ref[i - 1]
        if t0 - last[1] > GAP or last[2] == p:
            continue
        period = fs / (440.0 * 2 ** ((last[2] - 69) / 12))
        plain = cancel = False
        k = int(math.floor(t0 / P)) + 1
        while k * P - t0 <= WITHIN and not (plain and cancel):
            seg = x[max(0, int(k * P * fs) - 4000):int(k * P * fs)]
            plain = plain or round(69 + 12 * math.log2(yin(seg, fs) / 440.0)) == p
            idx = np.arange(len(seg))
            rest = (seg - np.interp(idx - period, idx, seg, left=0.0))[int(period) + 2:]
            cancel = cancel or round(69 + 12 * math.log2(yin(rest, fs) / 440.0)) == p
            k += 1
        out.append((plain, cancel))
    return out


def median_ms(values):
    v = sorted(x for x in values if x is not None)
    return "%6.1f" % (1000 * v[len(v) // 2]) if v else "     -"


def within(values):
    return sum(1 for x in values if x is not None and x <= WITHIN)


def line(label, sel):
    n = len(sel)
    if not n:
        return
    print("%-22s %4d  %5.2f %5.2f %5.2f   %s %s %s" % (
        label, n, sum(x["hit"] for x in sel) / n, within(x["read"] for x in sel) / n,
        within(x["sent"] for x in sel) / n, median_ms(x["gate"] for x in sel),
        median_ms(x["read"] for x in sel), median_ms(x["sent"] for x in sel)))


def main():
    ap = argparse.ArgumentParser(description="The live port's delay and false notes, note by note.")
    ap.add_argument("build")
    ap.add_argument("set_dir")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--cancel", action="store_true")
    ap.add_argument("--sooner", action="store_true")
    ap.add_argument("extra", nargs="*", help="NAME=VALUE passed to pitch_notes")
    a = ap.parse_args()
    wavs = sorted(glob.glob(os.path.join(a.set_dir, "*", "*.wav")))
    if not wavs:
        sys.exit("livedelay.py: no WAV files under %s/*/" % a.set_dir)
    with ThreadPoolExecutor(a.jobs) as ex:
        res = list(ex.map(lambda w: analyse(a.build, w, a.extra), wavs))
    notes = [n for r in res for n in r[0]]
    wrong = [w for r in res for w in r[1]]
    timbres = sorted({n["timbre"] for n in notes})
    kinds = ("silence", "legato", "repeat")
    print("notes from their onset: found at 50 ms, read and sent within 50 ms (shares); medians in ms")
    print("%-22s %4s  %5s %5s %5s   %6s %6s %6s" % ("", "n", "found", "read", "sent", "gate", "read", "sent"))
    line("all", notes)
    for k in kinds:
        line(k, [n for n in notes if n["kind"] == k])
    for t in timbres:
        for k in kinds:
            sel = [n for n in notes if n["timbre"] == t and n["kind"] == k]
            if sel:
                line("%s, %s" % (t, k), sel)
    print("\nmissed at 50 ms, by cause:")
    causes = collections.Counter()
    for n in notes:
        if n["hit"]:
            continue
        cause = ("never read" if n["read"] is None else "read late" if n["read"] > WITHIN
                 else "read in time, never sent" if n["sent"] is None else "read in time, sent late")
        causes[(n["kind"], cause)] += 1
    for (k, cause), c in sorted(causes.items()):
        print("  %-8s %-26s %4d" % (k, cause, c))
    print("\nmissed at 50 ms, by how late the note went out (blocks past 50 ms)")
    spans = ("1", "2", "more", "never")
    print("%-22s" % "" + "".join("%7s" % s for s in spans))
    for t in ["all"] + timbres:
        late = collections.Counter()
        for n in notes:
            if n["hit"] or t not in ("all", n["timbre"]):
                continue
            past = None if n["sent"] is None else (n["sent"] - WITHIN) / P
            late["never" if past is None else "1" if past <= 1 else "2" if past <= 2 else "more"] += 1
        print("%-22s" % t + "".join("%7d" % late[s] for s in spans))
    print("\nnotes sent that matched nothing at 50 ms: %d" % len(wrong))
    order = ("right, late", "right, again", "octave", "neighbour", "the note before", "other", "nothing sounding")
    print("%-14s" % "" + "".join("%17s" % o for o in order))
    for t in ["all"] + timbres:
        c = collections.Counter(w["kind"] for w in wrong if t in ("all", w["timbre"]))
        print("%-14s" % t + "".join("%17d" % c[o] for o in order))
    if a.sooner:
        with ThreadPoolExecutor(a.jobs) as ex:
            moved = list(ex.map(lambda w: sooner(a.build, w, a.extra), wavs))
        print("\nlive F1@50 / F1@100 with every note sent k blocks sooner")
        for k in range(len(moved[0])):
            print("  %d  %.3f  %.3f" % (k, sum(m[k][0] for m in moved) / len(moved), sum(m[k][1] for m in moved) / len(moved)))
    if a.cancel:
        with ThreadPoolExecutor(a.jobs) as ex:
            study = dict(zip(wavs, ex.map(cancelled, wavs)))
        print("\nlegato notes read within 50 ms: as they sound, with the last note cancelled")
        for t in timbres:
            rows = [r for w, rs in study.items() if os.path.basename(os.path.dirname(w)) == t for r in rs]
            if rows:
                print("  %-14s %3d  %3d  %3d" % (t, len(rows), sum(p for p, _ in rows), sum(c for _, c in rows)))
        rows = [r for rs in study.values() for r in rs]
        print("  %-14s %3d  %3d  %3d" % ("all", len(rows), sum(p for p, _ in rows), sum(c for _, c in rows)))


if __name__ == "__main__":
    main()
