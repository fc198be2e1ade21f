#!/usr/bin/python3
"""Whether a transcription's velocities mean to a synthesiser what the truth's did: each
transcription rendered back with the renderer that made its file, and every note's level
compared with the original's.

    velocity.py CORPUS_SET_DIR RESULTS_DIR [--system mirelath-pitch] [--kinds "clean quiet"]
                [--block-seconds S] [--jobs N] [--per-file] [--rank]

CORPUS_SET_DIR is OUT/<set> of render.py; RESULTS_DIR/<system>/<timbre>/<name>.mid the
transcriptions, or <name>.txt the notes a live port sent (mirelath-live; compare.sh --out DIR
keeps both there). For each file of the kinds asked for
(clean by default; a set without kinds: every file but the sine and the noisy ones) the truth
is rendered again as it was for the corpus, without being brought to its peak, which gives
the factor the corpus file was scaled by; the transcription, its notes at their times with
their velocities and the file's program, is rendered the same way and scaled by that factor.
A note's level is the RMS of its first 100 ms in dB. For the notes matched at 100 ms it prints
the median of (found - true) level, the median of its magnitude, and the share within 3 dB,
per timbre and overall, then a line "velocity-json: {...}".

With --rank it also prints how well the levels themselves rank the velocities, Spearman's rho
within a file of the matched notes' true velocities against: the velocities found; each note's
level in the file (the loudest block of BLOCK_SECONDS in the ATTACK_SECONDS from its true
onset, before the next true onset); and that level less the key's own (the same note's level in
the truth rendered again with every velocity at 100): what a transcriber that knew the
soundfont's level of every key could reach. Means over files, per timbre and overall.
"""

import argparse
import json
import math
import os
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

import mir_eval
import numpy as np
import scipy.stats
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render  # noqa: E402
import score  # noqa: E402

RESOURCES = {os.path.basename(p): p for p in (render.FLUIDR3, render.TIMGM6MB, render.MUSESCORE, render.FREEPATS_CFG)}
LEVEL_SECONDS = 0.1
ATTACK_SECONDS = 0.19
FLAT_VELOCITY = 100


def synth(notes_ms, program, renderer, resource, tmp, name):
    mid = os.path.join(tmp, name + ".mid")
    render.write_midi(mid, program, notes_ms)
    if renderer == "timidity":
        return render.timidity_render(mid, tmp, resource)
    return render.fluid_render(mid, tmp, resource)


def level_db(y, onset_s):
    a = max(0, int(round(onset_s * render.RATE)))
    seg = y[a:a + int(LEVEL_SECONDS * render.RATE)]
    if len(seg) == 0:
        return None
    return 20 * math.log10(max(1e-9, float(np.sqrt(np.mean(seg ** 2)))))


def attack_db(y, onset_s, next_s, block_seconds):
    """The loudest block of the note's attack: blocks of block_seconds from its onset, for
    ATTACK_SECONDS and before next_s."""
    n = int(round(block_seconds * render.RATE))
    a = max(0, int(round(onset_s * render.RATE)))
    end = min(a + int(ATTACK_SECONDS * render.RATE), int(round(next_s * render.RATE)), len(y))
    best = None
    for k in range(a, max(a + 1, end - n + 1), n):
        seg = y[k:k + n]
        if len(seg):
            db = 10 * math.log10(max(1e-18, float(np.mean(seg ** 2))))
            best = db if best is None else max(best, db)
    return -200.0 if best is None else best


def spearman(xs, ys):
    if len(xs) < 3 or len(set(xs)) < 2 or len(set(ys)) < 2:
        return None
    r = scipy.stats.spearmanr(xs, ys).correlation
    return None if math.isnan(r) else float(r)


def one(job):
    corpus, results, system, item, block_seconds, rank = job
    truth = os.path.join(corpus, item["mid"])
    pred = os.path.join(results, system, item["timbre"], item["name"])
    fmt = "mirelath" if os.path.exists(pred + ".mid") else "notes"
    pred += ".mid" if fmt == "mirelath" else ".txt"
    if not os.path.exists(pred):
        return None
    ref = score.midi_notes(truth, velocities=True)
    est = score.read_pred(pred, fmt, block_seconds)
    if not est:
        return dict(file=item["mid"], timbre=item["timbre"], diffs=[], ranks=None)
    renderer = item.get("renderer", "fluid")
    resource = RESOURCES.get(item.get("resource"), render.SOUNDFONT)
    program = item["program"]
    rate, orig = wavfile.read(os.path.join(corpus, item["wav"]))
    orig = orig.astype(np.float64) / 32768.0
    with tempfile.TemporaryDirectory() as tmp:
        raw = synth([[round(a * 1000), round(b * 1000), p, v] for a, b, p, v in ref], program, renderer, resource,
                    tmp, "truth")
        factor = float(np.max(np.abs(orig))) / max(1e-12, float(np.max(np.abs(raw[:len(orig)]))))
        est_ms = [[round(a * 1000), max(round(a * 1000) + 1, round(b * 1000)), int(p), int(v)] for a, b, p, v in est]
        back = synth(est_ms, program, renderer, resource, tmp, "back") * factor
        flat = None
        if rank:
            flat = synth([[round(a * 1000), round(b * 1000), p, FLAT_VELOCITY] for a, b, p, v in ref], program, renderer,
                         resource, tmp, "flat")
    ri, rh = score.to_arrays(ref)
    ei, eh = score.to_arrays(est)
    matched = mir_eval.transcription.match_notes(ri, rh, ei, eh, onset_tolerance=0.1, pitch_tolerance=50,
                                                 offset_ratio=None)
    diffs = []
    for i, j in matched:
        lt, le = level_db(orig, ref[i][0]), level_db(back, est[j][0])
        if lt is not None and le is not None:
            diffs.append(le - lt)
    ranks = None
    if rank:
        onsets = sorted(n[0] for n in ref)

        def following(t):
            later = [o for o in onsets if o > t + 1e-6]
            return later[0] if later else t + ATTACK_SECONDS

        tv = [ref[i][3] for i, _ in matched]
        heard = [attack_db(orig, ref[i][0], following(ref[i][0]), block_seconds) for i, _ in matched]
        keyed = [attack_db(raw, ref[i][0], following(ref[i][0]), block_seconds) -
                 attack_db(flat, ref[i][0], following(ref[i][0]), block_seconds) for i, _ in matched]
        ranks = dict(found=spearman(tv, [est[j][3] for _, j in matched]), level=spearman(tv, heard),
                     keyed=spearman(tv, keyed))
    return dict(file=item["mid"], timbre=item["timbre"], diffs=diffs, ranks=ranks)


def summary(diffs):
    if not diffs:
        return dict(n=0, median=None, median_abs=None, within_3db=None)
    d = np.array(diffs)
    return dict(n=len(d), median=round(float(np.median(d)), 2), median_abs=round(float(np.median(np.abs(d))), 2),
                within_3db=round(float(np.mean(np.abs(d) <= 3.0)), 3))


def line(label, s):
    if not s["n"]:
        return f"  {label:<14} no notes matched"
    return (f"  {label:<14} {s['n']:5d} notes  median {s['median']:+6.2f} dB  median |diff| {s['median_abs']:5.2f} dB"
            f"  within 3 dB {s['within_3db']:.3f}")


def main():
    ap = argparse.ArgumentParser(description="Velocities rendered back against the truth's levels.")
    ap.add_argument("corpus")
    ap.add_argument("results")
    ap.add_argument("--system", default="mirelath-pitch")
    ap.add_argument("--kinds", default="clean")
    ap.add_argument("--block-seconds", type=float, default=score.BLOCK_SECONDS)
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--per-file", action="store_true")
    ap.add_argument("--rank", action="store_true", help="how well the levels rank the velocities")
    a = ap.parse_args()
    m = json.load(open(os.path.join(a.corpus, "manifest.json")))
    kinds = set(a.kinds.split())
    items = [f for f in m["files"] if f["program"] is not None and not f.get("noise_snr_db")
             and (f.get("kind", "clean") in kinds)]
    jobs = [(a.corpus, a.results, a.system, f, a.block_seconds, a.rank) for f in items]
    with ProcessPoolExecutor(max_workers=a.jobs) as ex:
        rs = [r for r in ex.map(one, jobs) if r is not None]
    out = dict(set=m.get("set"), system=a.system, timbres={}, overall=summary([d for r in rs for d in r["diffs"]]))
    if a.per_file:
        for r in rs:
            print(line(r["file"], summary(r["diffs"])))
    print(f"{m.get('set')} / {a.system}: note levels rendered back, found - true")
    for t in dict.fromkeys(r["timbre"] for r in rs):
        s = summary([d for r in rs if r["timbre"] == t for d in r["diffs"]])
        out["timbres"][t] = s
        print(line(t, s))
    print(line("all", out["overall"]))
    if a.rank:
        print(f"{m.get('set')} / {a.system}: rho of the true velocities within a file against")
        print(f"  {'':<14} {'files':>5}  {'found':>6}  {'level':>6}  {'level-key':>9}")
        out["ranks"] = {}
        for t in list(dict.fromkeys(r["timbre"] for r in rs)) + ["all"]:
            sel = [r["ranks"] for r in rs if r["ranks"] and (t == "all" or r["timbre"] == t)]
            means = {}
            for k in ("found", "level", "keyed"):
                vals = [x[k] for x in sel if x[k] is not None]
                means[k] = round(float(np.mean(vals)), 3) if vals else None
            out["ranks"][t] = dict(files=len(sel), **means)
            cells = ["   n/a" if means[k] is None else f"{means[k]:6.3f}" for k in ("found", "level", "keyed")]
            print(f"  {t:<14} {len(sel):5d}  {cells[0]}  {cells[1]}  {cells[2]:>9}")
    print("velocity-json: " + json.dumps(out, separators=(",", ":")))


if __name__ == "__main__":
    main()
