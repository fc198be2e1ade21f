#!/usr/bin/python3
"""Scores a transcription against the corpus truth with mir_eval.

    score.py TRUTH.mid PRED [--format mirelath|aubio|notes] [--block-seconds S] [--tempo-map] [--json]

Figures (all from mir_eval):
  f1_50, f1_100   note F1 with onsets within 50 / 100 ms and pitch within 50 cents; offsets
                  are not scored
  frame_acc       overall accuracy (voicing and pitch within 50 cents) on a 10 ms grid
  onset_bias_ms   mean (estimated - reference) onset of the notes matched at 100 ms;
                  None when nothing matched
  silence_acc     of the frames where the truth is silent, the share where the estimate is
                  silent too (None when the truth has no silent frame)
  vel_rho         Spearman's rank correlation of the true and the found velocities of the
                  notes matched at 100 ms (None under 3 matches, without velocities, or where
                  either side's velocities are all equal)
  n_ref, n_est    notes in the truth and in the estimate

Formats of PRED:
  mirelath  a MIDI file written by Mirelath. Its tick is one block of the sound card, so a
            time is tick x block period (--block-seconds, default 256 / (1193180 / 74) s);
            with --tempo-map the file's own tempo map is used instead (for a file whose
            tempo has been set to the block period).
  aubio     aubionotes' standard output: "MIDI onset offset" lines (lone numbers, which mark
            silences, are ignored)
  notes     lines "onset_s offset_s midi_note [velocity]" ('#' starts a comment)

As a module: score_pair(truth_path, pred_path, fmt, block_seconds) returns the dict above.
"""

import argparse
import json
import math
import sys

import warnings

import mido
import numpy as np
import mir_eval
import scipy.stats

# An estimate with no notes is a result to score, not a fault to warn about.
warnings.filterwarnings("ignore", message=".*melody has no voiced frames", module="mir_eval")

CARD_RATE = 1193180 / 74  # the card's sample clock, Hz
BLOCK_SECONDS = 256 / CARD_RATE  # one block (one tick of Mirelath's file): 15.877 ms
FRAME_HOP = 0.01
ONSET_TOLERANCES = (0.05, 0.10)
PITCH_TOLERANCE_CENTS = 50.0
MIN_DURATION = 0.001  # mir_eval needs every note to last; a note-on and note-off in one tick still counts


def midi_notes(path, seconds_per_tick=None, velocities=False):
    """Notes of a MIDI file as [(onset_s, offset_s, midi_note)], all tracks and channels
    (with velocities, [(onset_s, offset_s, midi_note, velocity)]).

    seconds_per_tick None: times from the file's own tempo map; else tick x seconds_per_tick.
    A note-on with velocity 0 is a note-off. A note-on for a note already sounding on its
    channel ends the sounding one and starts a new one (a re-attack is a new onset); a
    note-off for a note not sounding is ignored; notes still sounding at the end end at
    the file's last event."""
    mid = mido.MidiFile(path)
    if seconds_per_tick is None:
        events = []
        t = 0.0
        for msg in mid:  # mido merges the tracks and applies the tempo map
            t += msg.time
            events.append((t, msg))
    else:
        events = []
        tick = 0
        for msg in mido.merge_tracks(mid.tracks):
            tick += msg.time
            events.append((tick * seconds_per_tick, msg))
    sounding = {}
    notes = []
    end = events[-1][0] if events else 0.0
    for t, msg in events:
        if msg.type not in ("note_on", "note_off"):
            continue
        key = (msg.channel, msg.note)
        if key in sounding:
            t0, v0 = sounding.pop(key)
            notes.append((t0, t, msg.note, v0))
        if msg.type == "note_on" and msg.velocity > 0:
            sounding[key] = (t, msg.velocity)
    for (_, note), (t0, v0) in sounding.items():
        notes.append((t0, max(end, t0), note, v0))
    notes.sort()
    return notes if velocities else [n[:3] for n in notes]


def aubio_notes(path):
    notes = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                pitch, on, off = map(float, parts)
                notes.append((on, off, pitch))
    notes.sort()
    return notes


def text_notes(path):
    notes = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                w = line.split()
                on, off, pitch = map(float, w[:3])
                notes.append((on, off, pitch, int(w[3])) if len(w) > 3 else (on, off, pitch))
    notes.sort()
    return notes


def read_pred(path, fmt, block_seconds=BLOCK_SECONDS, tempo_map=False):
    if fmt == "mirelath":
        return midi_notes(path, None if tempo_map else block_seconds, velocities=True)
    if fmt == "aubio":
        return aubio_notes(path)
    if fmt == "notes":
        return text_notes(path)
    raise ValueError(f"unknown format {fmt!r}")


def to_arrays(notes):
    iv = np.array([[n[0], max(n[1], n[0] + MIN_DURATION)] for n in notes]).reshape(-1, 2)
    hz = np.array([440.0 * 2 ** ((n[2] - 69) / 12) for n in notes])
    return iv, hz


def frame_track(notes, n_frames):
    """Hz per frame on the FRAME_HOP grid, 0 where no note sounds. Where notes overlap,
    the most recently started one holds the frame."""
    hz = np.zeros(n_frames)
    start = np.full(n_frames, -np.inf)
    for on, off, p, *_ in notes:
        a = int(math.ceil(on / FRAME_HOP - 1e-9))
        b = min(n_frames, int(math.ceil(off / FRAME_HOP - 1e-9)))
        if b <= a:
            continue
        sel = slice(a, b)
        newer = start[sel] <= on
        hz[sel] = np.where(newer, 440.0 * 2 ** ((p - 69) / 12), hz[sel])
        start[sel] = np.where(newer, on, start[sel])
    return hz


def spearman(xs, ys):
    """Spearman's rho of two lists (None under 3 pairs or where either side is constant)."""
    if len(xs) < 3 or len(set(xs)) < 2 or len(set(ys)) < 2:
        return None
    rho = scipy.stats.spearmanr(xs, ys).correlation
    return None if rho is None or math.isnan(rho) else float(rho)


def score_notes(ref, est):
    """The figures for two note lists [(onset_s, offset_s, midi_note[, velocity])]."""
    ref_iv, ref_hz = to_arrays(ref)
    est_iv, est_hz = to_arrays(est)
    out = dict(n_ref=len(ref), n_est=len(est))
    matched = []
    for tol in ONSET_TOLERANCES:
        key = "f1_%d" % round(tol * 1000)
        if len(ref) == 0 or len(est) == 0:
            out[key] = 0.0
            continue
        _, _, f1, _ = mir_eval.transcription.precision_recall_f1_overlap(
            ref_iv, ref_hz, est_iv, est_hz, onset_tolerance=tol,
            pitch_tolerance=PITCH_TOLERANCE_CENTS, offset_ratio=None)
        out[key] = float(f1)
        if tol == ONSET_TOLERANCES[-1]:
            matched = mir_eval.transcription.match_notes(
                ref_iv, ref_hz, est_iv, est_hz, onset_tolerance=tol,
                pitch_tolerance=PITCH_TOLERANCE_CENTS, offset_ratio=None)
    out["onset_bias_ms"] = (float(np.mean([est_iv[j, 0] - ref_iv[i, 0] for i, j in matched]) * 1000)
                            if matched else None)
    with_vel = all(len(n) > 3 for n in ref) and est and all(len(n) > 3 for n in est)
    out["vel_rho"] = (spearman([ref[i][3] for i, _ in matched], [est[j][3] for _, j in matched])
                      if with_vel else None)
    end = max([n[1] for n in ref + est] + [0.0])
    n_frames = int(math.ceil(end / FRAME_HOP)) + 1
    times = np.arange(n_frames) * FRAME_HOP
    ref_f, est_f = frame_track(ref, n_frames), frame_track(est, n_frames)
    ref_v, ref_c, est_v, est_c = mir_eval.melody.to_cent_voicing(times, ref_f, times, est_f, hop=FRAME_HOP)
    out["frame_acc"] = float(mir_eval.melody.overall_accuracy(ref_v, ref_c, est_v, est_c,
                                                              cent_tolerance=PITCH_TOLERANCE_CENTS))
    silent = ref_f == 0
    out["silence_acc"] = float(np.mean(est_f[silent] == 0)) if silent.any() else None
    return {k: out[k] for k in FIGURE_KEYS}


FIGURE_KEYS = ("f1_50", "f1_100", "frame_acc", "onset_bias_ms", "silence_acc", "vel_rho", "n_ref", "n_est")


def score_pair(truth_path, pred_path, fmt="mirelath", block_seconds=BLOCK_SECONDS, tempo_map=False):
    """Scores the prediction file against the truth MIDI file (read with its tempo map)."""
    return score_notes(midi_notes(truth_path, velocities=True), read_pred(pred_path, fmt, block_seconds, tempo_map))


def main():
    ap = argparse.ArgumentParser(description="Score a transcription against MIDI truth (mir_eval).")
    ap.add_argument("truth", help="truth MIDI file (times from its tempo map)")
    ap.add_argument("pred", help="the transcription")
    ap.add_argument("--format", choices=("mirelath", "aubio", "notes"), default="mirelath")
    ap.add_argument("--block-seconds", type=float, default=BLOCK_SECONDS,
                    help="seconds per tick of a Mirelath file (default %(default).9f)")
    ap.add_argument("--tempo-map", action="store_true",
                    help="time a Mirelath file by its own tempo map instead of the block period")
    ap.add_argument("--json", action="store_true", help="print the figures as one JSON object")
    a = ap.parse_args()
    r = score_pair(a.truth, a.pred, a.format, a.block_seconds, a.tempo_map)
    if a.json:
        print(json.dumps(r))
        return
    bias = "n/a" if r["onset_bias_ms"] is None else "%+.1f" % r["onset_bias_ms"]
    silence = "n/a" if r["silence_acc"] is None else "%.3f" % r["silence_acc"]
    rho = "n/a" if r["vel_rho"] is None else "%.3f" % r["vel_rho"]
    print("note F1@50ms %.3f  F1@100ms %.3f  frame acc %.3f  onset bias %s ms  silence acc %s  velocity rho %s"
          "  (%d ref, %d est notes)"
          % (r["f1_50"], r["f1_100"], r["frame_acc"], bias, silence, rho, r["n_ref"], r["n_est"]))


if __name__ == "__main__":
    sys.exit(main())
