#!/usr/bin/python3
"""Whether a transcription's velocities mean to a synthesiser what the truth's did: each
transcription rendered back with the renderer that made its file, and every note's level
compared with the original's.

    velocity.py CORPUS_SET_DIR RESULTS_DIR [--system mirelath-pitch] [--kinds "clean quiet"]
                [--block-seconds S] [--jobs N] [--per-file]

CORPUS_SET_DIR is OUT/<set> of render.py; RESULTS_DIR/<system>/<timbre>/<name>.mid the
transcriptions (compare.sh --out DIR keeps them there). For each file of the kinds asked for
(clean by default; a set without kinds: every file but the sine and the noisy ones) the truth
is rendered again as it was for the corpus, without being brought to its peak, which gives
the factor the corpus file was scaled by; the transcription, its notes at their times with
their velocities and the file's program, is rendered the same way and scaled by that factor.
A note's level is the RMS of its first 100 ms in dB. For the notes matched at 100 ms it prints
the median of (found - true) level, the median of its magnitude, and the share within 3 dB,
per timbre and overall, then a line "velocity-json: {...}".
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
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render  # noqa: E402
import score  # noqa: E402

RESOURCES = {os.path.basename(p): p for p in (render.FLUIDR3, render.TIMGM6MB, render.MUSESCORE, render.FREEPATS_CFG)}
LEVEL_SECONDS = 0.1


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


def one(job):
    corpus, results, system, item, block_seconds = job
    truth = os.path.join(corpus, item["mid"])
    pred = os.path.join(results, system, item["timbre"], item["name"] + ".mid")
    if not os.path.exists(pred):
        return None
    ref = score.midi_notes(truth, velocities=True)
    est = score.read_pred(pred, "mirelath", block_seconds)
    if not est:
        return dict(file=item["mid"], timbre=item["timbre"], diffs=[])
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
    ri, rh = score.to_arrays(ref)
    ei, eh = score.to_arrays(est)
    matched = mir_eval.transcription.match_notes(ri, rh, ei, eh, onset_tolerance=0.1, pitch_tolerance=50,
                                                 offset_ratio=None)
    diffs = []
    for i, j in matched:
        lt, le = level_db(orig, ref[i][0]), level_db(back, est[j][0])
        if lt is not None and le is not None:
            diffs.append(le - lt)
    return dict(file=item["mid"], timbre=item["timbre"], diffs=diffs)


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
    a = ap.parse_args()
    m = json.load(open(os.path.join(a.corpus, "manifest.json")))
    kinds = set(a.kinds.split())
    items = [f for f in m["files"] if f["program"] is not None and not f.get("noise_snr_db")
             and (f.get("kind", "clean") in kinds)]
    jobs = [(a.corpus, a.results, a.system, f, a.block_seconds) for f in items]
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
    print("velocity-json: " + json.dumps(out, separators=(",", ":")))


if __name__ == "__main__":
    main()
