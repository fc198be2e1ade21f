#!/usr/bin/python3
"""Scores every system's transcriptions of one corpus set and prints the tables.

    table.py CORPUS_SET_DIR RESULTS_DIR --systems "mirelath-poles:mirelath aubionotes:aubio" [--na "mirelath-pitch"]
             [--block-seconds S | --tempo-map] [--json FILE] [--per-file]

CORPUS_SET_DIR is OUT/<set> of render.py (with manifest.tsv); a system's transcription of
<timbre>/<name>.wav is RESULTS_DIR/<system>/<timbre>/<name>.mid (or .txt). A system named in
--na is shown as n/a. A missing transcription (the run failed) scores as no notes at all, and
is counted. One table per timbre, then the whole set (means over files), then one line
"corpus-json: {...}" with every figure (the --json file also has every file's).
"""

import argparse
import json
import os
import sys
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402

FIGURES = ("f1_50", "f1_100", "frame_acc", "onset_bias_ms", "silence_acc", "vel_rho")
EXT = {"mirelath": ".mid", "aubio": ".txt", "notes": ".txt"}


def score_job(job):
    truth, pred, fmt, block_seconds, tempo_map = job
    ref = score.midi_notes(truth, velocities=True)
    if not os.path.exists(pred):
        return score.score_notes(ref, []), True
    return score.score_notes(ref, score.read_pred(pred, fmt, block_seconds, tempo_map)), False


def mean(values):
    values = [v for v in values if v is not None]
    return sum(values) / len(values) if values else None


def summarise(results):
    """Means over files of each figure, totals of notes, count of failed runs."""
    return dict({k: mean([r[k] for r, _ in results]) for k in FIGURES},
                n_files=len(results), n_ref=sum(r["n_ref"] for r, _ in results),
                n_est=sum(r["n_est"] for r, _ in results), failed=sum(f for _, f in results))


def fmt_row(name, s):
    if s is None:
        return f"  {name:<16} {'n/a':>6} {'n/a':>7} {'n/a':>6} {'n/a':>8} {'n/a':>8} {'n/a':>7} {'n/a':>6}"
    bias = "n/a" if s["onset_bias_ms"] is None else "%+.1f" % s["onset_bias_ms"]
    silence = "n/a" if s["silence_acc"] is None else "%.3f" % s["silence_acc"]
    rho = "n/a" if s["vel_rho"] is None else "%.3f" % s["vel_rho"]
    notes = "%d/%d" % (s["n_est"], s["n_ref"])
    failed = "  (%d runs failed)" % s["failed"] if s["failed"] else ""
    return (f"  {name:<16} {s['f1_50']:6.3f} {s['f1_100']:7.3f} {s['frame_acc']:6.3f} {bias:>8} {notes:>8}"
            f" {silence:>7} {rho:>6}" + failed)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus")
    ap.add_argument("results")
    ap.add_argument("--systems", required=True, help='"name:format ..."')
    ap.add_argument("--na", default="", help="systems to show as n/a")
    ap.add_argument("--block-seconds", type=float, default=score.BLOCK_SECONDS)
    ap.add_argument("--tempo-map", action="store_true",
                    help="time Mirelath files by their own tempo map instead of the block period")
    ap.add_argument("--set-name", default=None)
    ap.add_argument("--json", default=None, help="also write the figures to this file")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--per-file", action="store_true", help="also print every file's figures")
    a = ap.parse_args()

    set_name = a.set_name or os.path.basename(os.path.normpath(a.corpus))
    systems = [tuple(s.split(":", 1)) for s in a.systems.split()]
    na = set(a.na.split())
    files = []
    kinds = {}  # (timbre, name) -> kind, where the manifest gives one (a fifth column)
    with open(os.path.join(a.corpus, "manifest.tsv")) as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            timbre, name, _, mid = cols[:4]
            if len(cols) > 4:
                kinds[(timbre, name)] = cols[4]
            files.append((timbre, name, os.path.join(a.corpus, mid)))
    timbres = list(dict.fromkeys(t for t, _, _ in files))

    jobs, keys = [], []
    for sysname, fmt in systems:
        if sysname in na:
            continue
        for timbre, name, truth in files:
            pred = os.path.join(a.results, sysname, timbre, name + EXT[fmt])
            jobs.append((truth, pred, fmt, a.block_seconds, a.tempo_map))
            keys.append((sysname, timbre))
    with ProcessPoolExecutor(max_workers=a.jobs) as ex:
        scored = list(ex.map(score_job, jobs, chunksize=4))
    by = {}
    per_file = []
    for key, job, r in zip(keys, jobs, scored):
        by.setdefault(key, []).append(r)
        per_file.append(dict(r[0], system=key[0], timbre=key[1], file=os.path.relpath(job[0], a.corpus),
                             failed=r[1]))
    if a.per_file:
        for f in per_file:
            bias = "n/a" if f["onset_bias_ms"] is None else "%+.1f" % f["onset_bias_ms"]
            print(f"{set_name} {f['system']:<16} {f['file']:<22} F1@50 {f['f1_50']:.3f} F1@100 {f['f1_100']:.3f}"
                  f" frame {f['frame_acc']:.3f} bias {bias:>6} notes {f['n_est']}/{f['n_ref']}"
                  + (" (run failed)" if f["failed"] else ""))
        print()

    summary = dict(set=set_name, block_seconds=a.block_seconds, systems=[s for s, _ in systems],
                   timbres={}, overall={})
    header = (f"  {'system':<16} {'F1@50':>6} {'F1@100':>7} {'frame':>6} {'bias ms':>8} {'est/ref':>8}"
              f" {'silence':>7} {'vel rho':>6}")
    for timbre in timbres + [None]:
        label = timbre or "all timbres"
        n = sum(1 for t, _, _ in files if timbre in (None, t))
        print(f"{set_name} / {label} ({n} files)")
        print(header)
        for sysname, _ in systems:
            if sysname in na:
                s = None
            else:
                rs = [r for (sn, t), lst in by.items() if sn == sysname and timbre in (None, t) for r in lst]
                s = summarise(rs)
            print(fmt_row(sysname, s))
            if s is not None:  # four places are plenty for a script, and keep the line short
                s = {k: (round(v, 4) if isinstance(v, float) else v) for k, v in s.items()}
            if timbre is None:
                summary["overall"][sysname] = s
            else:
                summary["timbres"].setdefault(timbre, {})[sysname] = s
        print()
    # Where the manifest names each file's kind (its renderer's room, level, noise, ...), the
    # same figures over the files of each kind, whatever their timbre.
    by_file = {}
    for key, job, r in zip(keys, jobs, scored):
        by_file.setdefault(key[0], {})[os.path.relpath(job[0], a.corpus)] = r
    kind_of = {os.path.relpath(truth, a.corpus): kinds[(t, n)] for t, n, truth in files if (t, n) in kinds}
    if kind_of:
        summary["kinds"] = {}
        for kind in dict.fromkeys(kind_of.values()):
            n = sum(1 for k in kind_of.values() if k == kind)
            print(f"{set_name} / kind {kind} ({n} files)")
            print(header)
            for sysname, _ in systems:
                s = None
                if sysname not in na:
                    s = summarise([r for f, r in by_file[sysname].items() if kind_of.get(f) == kind])
                print(fmt_row(sysname, s))
                if s is not None:
                    s = {k: (round(v, 4) if isinstance(v, float) else v) for k, v in s.items()}
                summary["kinds"].setdefault(kind, {})[sysname] = s
            print()
    line = json.dumps(summary, separators=(",", ":"))
    if a.json:
        with open(a.json, "w") as f:
            f.write(json.dumps(dict(summary, files=per_file), indent=1) + "\n")
    print("corpus-json: " + line)


if __name__ == "__main__":
    main()
