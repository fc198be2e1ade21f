#!/usr/bin/python3
"""Where the frame accuracy is lost: every 10 ms frame that score.py counts wrong, by cause.

    frameloss.py SET_DIR RESULTS_DIR [--system mirelath-pitch] [--format mirelath] [--by timbre|kind]
                 [--per-file] [--block-seconds S]

SET_DIR is a rendered set (compare.sh's cache, e.g. ~/.cache/mirelath-corpus/<hash>/wide, with its
manifest.tsv); RESULTS_DIR is the folder of that set in a compare.sh --out DIR (DIR/<set>), which
holds SYSTEM/<timbre>/<name>.mid. The frames are score.py's: a 10 ms grid, the latest-started note
holding a frame, a pitch right within 50 cents. A frame is lost in one of these ways:

  where the truth sounds and the output does not
    late      before the output's first frame of the note (a late onset, or a note not found)
    early-end after the output's last frame of the note (a release cut short)
    hole      between two frames of the note that the output sounds
  where the truth sounds and the output names another pitch
    octave    12 or 24 semitones off
    semitone  one semitone off
    other     any other pitch (often the neighbouring note held on across the onset)
  where the truth is silent and the output sounds
    tail      the note that sounded before the silence, held on (a release read on)
    bridge    a note held across the whole gap from one note to the next
    ahead     a note that starts before the next true note's onset (an early onset)
    extra     a note where the truth has none on either side

Prints, per group (timbre or kind) and for the whole set, the frame accuracy and each cause as
a share of all the frames (so the shares and the accuracy add up to 1); --per-file also prints
each file. The figures are for finding the biggest cause, not a score: score.py is the score.
"""

import argparse
import math
import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402

CAUSES = ("late", "early-end", "hole", "octave", "semitone", "other", "tail", "bridge", "ahead", "extra")


def note_track(notes, n_frames):
    """Per frame: the index of the note holding it (score.py's rule: the latest-started), or -1."""
    idx = [-1] * n_frames
    start = [-math.inf] * n_frames
    for i, (on, off, *_rest) in enumerate(notes):
        a = int(math.ceil(on / score.FRAME_HOP - 1e-9))
        b = min(n_frames, int(math.ceil(off / score.FRAME_HOP - 1e-9)))
        for f in range(max(a, 0), b):
            if start[f] <= on:
                idx[f] = i
                start[f] = on
    return idx


def causes(ref, est):
    """Counts of the frames by cause, plus "right" and "frames"."""
    end = max([n[1] for n in ref + est] + [0.0])
    n = int(math.ceil(end / score.FRAME_HOP)) + 1
    r, e = note_track(ref, n), note_track(est, n)
    out = defaultdict(int)
    out["frames"] = n
    # the output's sounding frames of each true note, to tell a late start from a hole or an early end
    first, last = {}, {}
    for f in range(n):
        if r[f] >= 0 and e[f] >= 0:
            first.setdefault(r[f], f)
            last[r[f]] = f
    for f in range(n):
        ri, ei = r[f], e[f]
        if ri >= 0 and ei >= 0:
            d = abs(est[ei][2] - ref[ri][2])
            if d < 0.5:
                out["right"] += 1
            elif abs(d - 12) < 0.5 or abs(d - 24) < 0.5:
                out["octave"] += 1
            elif abs(d - 1) < 0.5:
                out["semitone"] += 1
            else:
                out["other"] += 1
        elif ri >= 0:
            if ri not in first or f < first[ri]:
                out["late"] += 1
            elif f > last[ri]:
                out["early-end"] += 1
            else:
                out["hole"] += 1
        elif ei >= 0:
            # the true notes on either side of this silent frame
            prev_f = next((g for g in range(f - 1, -1, -1) if r[g] >= 0), None)
            next_f = next((g for g in range(f + 1, n) if r[g] >= 0), None)
            held_from_prev = prev_f is not None and all(e[g] == ei for g in range(prev_f, f))
            held_to_next = next_f is not None and all(e[g] == ei for g in range(f, next_f + 1))
            if held_from_prev and held_to_next:
                out["bridge"] += 1
            elif held_from_prev:
                out["tail"] += 1
            elif next_f is not None and any(e[g] == ei for g in range(f, next_f + 1)):
                out["ahead"] += 1
            else:
                out["extra"] += 1
        else:
            out["right"] += 1
    return out


def manifest(set_dir):
    rows = []
    with open(os.path.join(set_dir, "manifest.tsv")) as fh:
        for line in fh:
            w = line.rstrip("\n").split("\t")
            if len(w) >= 4:
                rows.append(dict(timbre=w[0], name=w[1], mid=w[3], kind=w[4] if len(w) > 4 and w[4] else "clean"))
    return rows


def line(label, c):
    n = c["frames"] or 1
    cells = " ".join("%5.1f" % (100.0 * c[k] / n) for k in CAUSES)
    return "%-24s %6.3f  %s" % (label, c["right"] / n, cells)


def main():
    ap = argparse.ArgumentParser(description="Frame accuracy lost, by cause.")
    ap.add_argument("set_dir")
    ap.add_argument("results_dir")
    ap.add_argument("--system", default="mirelath-pitch")
    ap.add_argument("--format", choices=("mirelath", "aubio", "notes"), default="mirelath")
    ap.add_argument("--by", choices=("timbre", "kind"), default="timbre")
    ap.add_argument("--per-file", action="store_true")
    ap.add_argument("--block-seconds", type=float, default=score.BLOCK_SECONDS)
    a = ap.parse_args()
    groups = defaultdict(lambda: defaultdict(int))
    total = defaultdict(int)
    head = "%-24s %6s  %s" % ("", "frame", " ".join("%5s" % k[:5] for k in CAUSES))
    print(head + "   (causes in % of all frames)")
    for row in manifest(a.set_dir):
        pred = os.path.join(a.results_dir, a.system, row["timbre"], row["name"] + ".mid")
        if a.format == "aubio":
            pred = os.path.join(a.results_dir, a.system, row["timbre"], row["name"] + ".txt")
        if not os.path.exists(pred):
            continue
        ref = score.midi_notes(os.path.join(a.set_dir, row["mid"]))
        est = score.read_pred(pred, a.format, a.block_seconds)
        c = causes(ref, est)
        if a.per_file:
            print(line("%s/%s" % (row["timbre"], row["name"]), c))
        for k, v in c.items():
            groups[row[a.by]][k] += v
            total[k] += v
    if a.per_file:
        print()
    for g, c in groups.items():
        print(line(g, c))
    print(line("all", total))


if __name__ == "__main__":
    sys.exit(main())
