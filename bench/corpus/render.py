#!/usr/bin/python3
"""Renders the evaluation corpus: monophonic melodies with exact MIDI truth.

    render.py OUT [--set dev|devvoice|heldout|all|wide|wideheld|indep|widest] [--jobs N]

writes OUT/<set>/<timbre>/<name>.wav (44.1 kHz, mono, 16-bit) beside <name>.mid, the
MIDI file the audio was rendered from, which is also the truth (1 tick = 1 ms), and
OUT/<set>/manifest.json and manifest.tsv. Files that already exist are kept, so a second
run only fills what is missing. Everything is drawn from fixed seeds: the same script
gives the same melodies on every machine (the audio is FluidSynth's, so it can differ
slightly between FluidSynth versions; compare.sh keys its cache on this script's hash).

Two sets with different generators, so that a figure tuned on one can be checked on the
other: `dev` is for development; `heldout` uses another seed space and other melody
parameters (rhythm on a beat grid, scale-based leaps, register windows, phrase dynamics,
staccato) and is never used for tuning.

`devvoice` is more development material for the sung voices, where the dev set's 4 choir
melodies are too few to improve on: 8 melodies each of choir "aah" (52) and voice "ooh"
(53), the first 4 of each drawn with the dev generator and the last 4 with the heldout one,
from seeds of their own (none of the heldout set's seeds or files), so that development sees
the kinds of phrasing the heldout set has. It is for development like `dev`; `all` is still
dev and heldout.

The wide sets add timbres, renderers and conditions (docs/evaluation.md has the whole
description). Each holds 3 melodies of each of 26 timbres (double reeds, saxophones, brass,
low strings, guitars, basses, mallets, harmonica, pan flute, synth leads, whistle, voice),
clean, one per renderer, and 42 files of six conditions: quiet (8 of those clean files again
at -30 dBFS peak), a reverberant room, pink noise, mains hum, notes struck again without a
gap, and slow attacks. `wide` is for development; `wideheld` has the heldout generator and
its own seeds and is never tuned on; `indep` has a generator of its own (motifs in sequence,
held phrase ends), its own seeds, and other renders: the MuseScore General soundfont where
the other two have FluidR3 and TimGM6mb, other room, noise and hum settings. `widest` is all
three. The renderers: FluidSynth with a soundfont, and TiMidity++ with the freepats patches
(used only for the programs freepats maps, so that no instrument comes from the soundfont
Debian's timidity.cfg loads first; its leading silence kept).
"""

import argparse
import json
import math
import os
import random
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import mido
import numpy as np
from scipy.io import wavfile

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
MELODIES_PER_TIMBRE = 4
TICKS_PER_BEAT = 1000
TEMPO = 1000000  # microseconds per beat, so one tick is exactly 1 ms
TAIL_SECONDS = 1.0  # silence (and release) after the last note-off
NOISE_SNR_DB = 20.0
PEAK = 10 ** (-1 / 20)  # -1 dBFS

# name, General MIDI program (None: synthesised sine), comfortable range (MIDI notes,
# all within C2..C7), white noise added at NOISE_SNR_DB.
TIMBRES = [
    ("flute", 73, (60, 93), False),
    ("recorder", 74, (69, 93), False),
    ("ocarina", 79, (60, 84), False),
    ("clarinet", 71, (50, 84), False),
    ("violin", 40, (55, 91), False),
    ("trumpet", 56, (55, 82), False),
    ("piano", 0, (40, 88), False),
    ("choir", 52, (48, 76), False),
    ("sine", None, (45, 93), False),
    ("noisy-flute", 73, (60, 93), True),
]
SETS = ("dev", "devvoice", "heldout", "wide", "wideheld", "indep")
WIDE_SETS = ("wide", "wideheld", "indep")
# The devvoice set: name, program, range, and how many melodies of each generator.
VOICE_TIMBRES = [
    ("choir", 52, (48, 76)),
    ("voice", 53, (48, 76)),
]
VOICE_MELODIES_PER_GENERATOR = 4

FLUIDR3 = SOUNDFONT
TIMGM6MB = "/usr/share/sounds/sf2/TimGM6mb.sf2"
MUSESCORE = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"
FREEPATS_CFG = "/etc/timidity/freepats.cfg"
QUIET_PEAK = 10 ** (-30 / 20)  # -30 dBFS

# The wide sets' timbres: name, General MIDI program, range (MIDI notes, within C2..C7).
WIDE_TIMBRES = [
    ("oboe", 68, (58, 91)), ("englishhorn", 69, (52, 81)), ("bassoon", 70, (36, 72)),
    ("sopranosax", 64, (56, 87)), ("altosax", 65, (49, 80)), ("tenorsax", 66, (44, 75)),
    ("horn", 60, (41, 77)), ("trombone", 57, (40, 72)), ("tuba", 58, (36, 60)),
    ("viola", 41, (48, 84)), ("cello", 42, (36, 76)), ("contrabass", 43, (36, 55)),
    ("nylonguitar", 24, (40, 81)), ("steelguitar", 25, (40, 81)), ("elecguitar", 27, (40, 81)),
    ("acousticbass", 32, (36, 60)), ("fingerbass", 33, (36, 60)),
    ("vibraphone", 11, (53, 89)), ("marimba", 12, (48, 84)), ("xylophone", 13, (65, 96)),
    ("harmonica", 22, (60, 84)), ("panflute", 75, (60, 96)),
    ("squarelead", 80, (48, 84)), ("sawlead", 81, (48, 84)), ("whistle", 78, (72, 96)),
    ("voice", 53, (48, 76)),
]
WIDE_MELODIES_PER_TIMBRE = 3
# Renderers that leave a timbre's range silent (TimGM6mb's whistle stops at G5).
WIDE_AVOID = {("whistle", TIMGM6MB)}
WIDE_PROGRAMS = {name: (prog, rng) for name, prog, rng in WIDE_TIMBRES}
WIDE_PROGRAMS.update({"flute": (73, (60, 93)), "clarinet": (71, (50, 84)),
                      "violin": (40, (55, 91)), "trumpet": (56, (55, 82))})
# The conditions: kind, the timbres it is rendered with. "quiet" takes the clean file of that
# timbre (melody k, as "name:k") again at QUIET_PEAK; the others have melodies of their own.
WIDE_CONDITIONS = [
    ("quiet", ["altosax:0", "cello:1", "nylonguitar:0", "voice:1", "oboe:2", "trombone:0",
               "harmonica:1", "marimba:0"]),
    ("room", ["horn", "cello", "tenorsax", "viola", "trombone", "voice", "steelguitar", "clarinet"]),
    ("pink", ["oboe", "altosax", "cello", "nylonguitar", "harmonica", "flute"]),
    ("hum", ["bassoon", "horn", "viola", "elecguitar", "voice", "clarinet"]),
    ("restrike", ["tenorsax", "steelguitar", "cello", "clarinet", "flute", "trumpet",
                  "nylonguitar", "violin"]),
    ("slowattack", ["horn", "cello", "viola", "voice", "flute", "oboe"]),
]
# Per set: the renderers of a timbre's melodies in turn, and the conditions' settings.
WIDE_RENDER = {
    "wide": dict(renderers=[("fluid", FLUIDR3), ("fluid", TIMGM6MB), ("timidity", FREEPATS_CFG)],
                 room=dict(size=0.7, damp=0.4, level=0.8, send=100), pink_snr=20.0,
                 hum_hz=50.0, hum_snr=20.0),
    "wideheld": dict(renderers=[("fluid", TIMGM6MB), ("timidity", FREEPATS_CFG), ("fluid", FLUIDR3)],
                     room=dict(size=0.7, damp=0.4, level=0.8, send=100), pink_snr=20.0,
                     hum_hz=50.0, hum_snr=20.0),
    "indep": dict(renderers=[("fluid", MUSESCORE), ("timidity", FREEPATS_CFG), ("fluid", MUSESCORE)],
                  room=dict(size=0.85, damp=0.25, level=0.9, send=110), pink_snr=15.0,
                  hum_hz=60.0, hum_snr=18.0),
}


def freepats_programs(path=FREEPATS_CFG):
    """The General MIDI programs of bank 0 that the freepats configuration maps to a patch."""
    progs, bank0 = set(), False
    try:
        with open(path) as f:
            for line in f:
                w = line.split()
                if not w or w[0].startswith("#"):
                    continue
                if w[0] in ("bank", "drumset"):
                    bank0 = w[0] == "bank" and w[1:2] == ["0"]
                elif bank0 and w[0].isdigit() and len(w) > 1 and w[1].endswith(".pat"):
                    progs.add(int(w[0]))
    except OSError:
        pass
    return progs


def clamp(x, lo, hi):
    return max(lo, min(hi, x))


def melody_dev(rng, lo, hi):
    """Free rhythm: durations log-uniform, mostly stepwise motion."""
    n = rng.randint(8, 16)
    pitch = rng.randint(lo + 3, hi - 3)
    pitches = [pitch]
    for _ in range(n - 1):
        r = rng.random()
        if r < 0.15:
            step = 0  # repeated note
        elif r < 0.85:
            step = rng.choice([-4, -3, -2, -1, 1, 2, 3, 4])
        else:
            step = rng.choice([-7, -5, 5, 7])
        pitch += step
        if pitch < lo or pitch > hi:
            pitch -= 2 * step
        pitches.append(clamp(pitch, lo, hi))
    t = 0.5
    notes = []
    for i, p in enumerate(pitches):
        dur = math.exp(rng.uniform(math.log(0.12), math.log(0.7)))
        notes.append([t, t + dur, p, rng.randint(60, 115)])
        if i + 1 < n:
            if pitches[i + 1] == p:
                gap = rng.uniform(0.04, 0.1)  # a repeated note is always detached
            else:
                gap = 0.0 if rng.random() < 0.4 else rng.uniform(0.03, 0.25)
            t += dur + gap
    return notes


MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


def melody_heldout(rng, lo, hi):
    """Metred rhythm at a random tempo, scale degrees with leaps up to an octave, a
    register window of about an octave and a half, a dynamic arc over the phrase and a
    mix of legato, detached and staccato articulation."""
    n = rng.randint(8, 16)
    beat = 60.0 / rng.uniform(84, 150)
    values = [0.5, 0.75, 1.0, 1.5, 2.0]  # beats
    width = min(hi - lo, 19)
    wlo = rng.randint(lo, hi - width)
    whi = wlo + width
    tonic = rng.randint(wlo, wlo + 11)
    scale = rng.choice([MAJOR, MINOR])
    pitches_in_scale = [p for p in range(wlo, whi + 1) if (p - tonic) % 12 in scale]
    idx = rng.randrange(len(pitches_in_scale))
    t = rng.uniform(0.3, 0.7)
    v0, v1 = rng.randint(45, 90), rng.randint(70, 127)
    notes = []
    for i in range(n):
        if i > 0:
            r = rng.random()
            if r < 0.2:
                move = 0
            elif r < 0.7:
                move = rng.choice([-2, -1, 1, 2])
            else:
                move = rng.choice([-7, -5, -4, -3, 3, 4, 5, 7])
            idx += move
            if idx < 0 or idx >= len(pitches_in_scale):
                idx -= 2 * move
            idx = clamp(idx, 0, len(pitches_in_scale) - 1)
        slot = clamp(rng.choice(values) * beat, 0.1, 0.8)
        repeat = i > 0 and pitches_in_scale[idx] == notes[-1][2]
        r = rng.random()
        if repeat:
            # The note before a repeat is detached, or the repeat would not be heard.
            notes[-1][1] = notes[-1][0] + max(0.1, (notes[-1][1] - notes[-1][0]) * rng.uniform(0.6, 0.9))
        if r < 0.25:
            dur = slot  # legato
        elif r < 0.75:
            dur = slot * rng.uniform(0.75, 0.95)
        else:
            dur = slot * rng.uniform(0.45, 0.7)  # staccato
        dur = clamp(dur, 0.1, 0.8)
        vel = int(round(v0 + (v1 - v0) * math.sin(math.pi * i / max(1, n - 1)) + rng.uniform(-8, 8)))
        notes.append([t, t + dur, pitches_in_scale[idx], clamp(vel, 30, 127)])
        t += slot
    return notes


def melody_indep(rng, lo, hi):
    """Motifs in sequence: a motif of 3 to 5 notes (steps and a leap) repeated a step or a
    third higher or lower, in rhythms of dotted, even and triplet values, each phrase ending
    on a longer note, each phrase at its own dynamic."""
    beat = 60.0 / rng.uniform(70, 132)
    patterns = [[0.75, 0.25, 1.0], [1 / 3, 1 / 3, 1 / 3, 1.0], [0.5, 0.5, 0.5, 0.5], [1.5, 0.5], [0.25, 0.25, 0.5, 1.0]]
    size = rng.randint(3, 5)
    motif = [0] + [rng.choice([-3, -2, -1, 1, 2, 3, 4, 5, -5]) for _ in range(size - 1)]
    base = rng.randint(lo + 4, max(lo + 4, hi - 8))
    shift = rng.choice([-3, -2, 2, 3])
    t = rng.uniform(0.3, 0.8)
    notes = []
    for phrase in range(rng.randint(2, 4)):
        vel = rng.choice([40, 55, 75, 95, 115]) + rng.randint(-6, 6)
        rhythm = rng.choice(patterns)
        pitch = base
        for i, step in enumerate(motif):
            pitch = clamp(pitch + step, lo, hi)
            value = rhythm[i % len(rhythm)] * beat
            last = i == len(motif) - 1
            slot = clamp(value * (2.0 if last else 1.0), 0.1, 1.2)
            dur = clamp(slot * (rng.uniform(0.8, 1.0) if rng.random() < 0.6 else rng.uniform(0.5, 0.8)), 0.1, 1.0)
            if notes and notes[-1][2] == pitch and notes[-1][1] >= t - 0.03:
                notes[-1][1] = t - 0.05  # a repeat is heard as one
            notes.append([t, t + dur, pitch, clamp(vel + rng.randint(-10, 10), 25, 127)])
            t += slot
        base = clamp(base + shift, lo + 2, hi - 2)
        t += rng.uniform(0.0, 0.4)
    return notes


def restruck(rng, notes):
    """Some notes struck again at their pitch with no gap, or one under 50 ms: a wind
    player's tonguing, a bow change, a string plucked again."""
    out = []
    for on, off, p, v in notes:
        parts = 1
        if off - on >= 0.3 and rng.random() < 0.6:
            parts = 2 if off - on < 0.55 or rng.random() < 0.6 else 3
        cuts = [on + (off - on) * k / parts for k in range(parts + 1)]
        for k in range(parts):
            gap = 0.0 if rng.random() < 0.6 else rng.uniform(0.015, 0.045)
            end = cuts[k + 1] - (gap if k + 1 < parts else 0.0)
            out.append([cuts[k], end, p, clamp(v + rng.randint(-12, 12), 30, 127)])
    return out


def plan_wide(set_name):
    """The wide sets: every timbre's clean melodies, then the conditions'."""
    cfg = WIDE_RENDER[set_name]
    gen = {"wide": melody_dev, "wideheld": melody_heldout, "indep": melody_indep}[set_name]
    freepats = freepats_programs()
    out = []

    def renderer(k, timbre, program):
        """The k-th renderer in turn, or the next one that has the timbre."""
        rs = cfg["renderers"]
        for j in range(len(rs)):
            kind, res = rs[(k + j) % len(rs)]
            if not (kind == "timidity" and program not in freepats) and (timbre, res) not in WIDE_AVOID:
                return kind, res
        raise RuntimeError(f"no renderer for {timbre}")

    def item(group, name, timbre, k, seed, notes, kind, **extra):
        program, _ = WIDE_PROGRAMS[timbre]
        rkind, res = extra.pop("render", None) or renderer(k, timbre, program)
        notes = [[round(a * 1000), round(b * 1000), p, v] for a, b, p, v in notes]
        return dict(timbre=group, name=name, program=program, noisy=False, seed=seed, notes=notes,
                    kind=kind, instrument=timbre, renderer=rkind, resource=res, peak=PEAK, room=None,
                    noise=None, swell_ms=None, **extra)

    clean = {}
    for timbre, program, (lo, hi) in WIDE_TIMBRES:
        for k in range(WIDE_MELODIES_PER_TIMBRE):
            seed = f"mirelath-corpus/{set_name}/{timbre}/{k}"
            it = item(timbre, f"m{k + 1:02d}", timbre, k, seed, gen(random.Random(seed), lo, hi), "clean")
            clean[(timbre, k)] = it
            out.append(it)
    for kind, timbres in WIDE_CONDITIONS:
        for i, t in enumerate(timbres):
            if kind == "quiet":
                timbre, k = t.split(":")
                src = clean[(timbre, int(k))]
                out.append(dict(src, timbre=kind, name=f"{timbre}-m{int(k) + 1:02d}", kind=kind,
                                peak=QUIET_PEAK, twin=f"{src['timbre']}/{src['name']}"))
                continue
            _, (lo, hi) = WIDE_PROGRAMS[t]
            seed = f"mirelath-corpus/{set_name}/{kind}/{t}/{i}"
            rng = random.Random(seed)
            notes = gen(rng, lo, hi)
            extra = {}
            if kind == "restrike":
                notes = restruck(rng, notes)
            if kind == "room":
                # FluidSynth's reverb is the room: one of the set's soundfonts.
                fonts = [r for r in cfg["renderers"] if r[0] == "fluid" and (t, r[1]) not in WIDE_AVOID]
                extra["render"] = fonts[i % len(fonts)]
            it = item(kind, f"{t}-m{i + 1:02d}", t, i, seed, notes, kind, **extra)
            if kind == "room":
                it["room"] = cfg["room"]
            elif kind == "pink":
                it["noise"] = dict(kind="pink", snr_db=cfg["pink_snr"])
            elif kind == "hum":
                it["noise"] = dict(kind="hum", hz=cfg["hum_hz"], snr_db=cfg["hum_snr"])
            elif kind == "slowattack":
                it["swell_ms"] = [rng.randint(80, 220) for _ in it["notes"]]
            out.append(it)
    return out


def plan(set_name):
    """Every melody of a set: (timbre, name, program, notes, noisy, seed text)."""
    if set_name in WIDE_SETS:
        return plan_wide(set_name)
    out = []
    if set_name == "devvoice":
        for timbre, program, (lo, hi) in VOICE_TIMBRES:
            for g, (gen_name, gen) in enumerate((("dev", melody_dev), ("heldout", melody_heldout))):
                for k in range(VOICE_MELODIES_PER_GENERATOR):
                    seed = f"mirelath-corpus/devvoice/{timbre}/{gen_name}-generator/{k}"
                    notes = gen(random.Random(seed), lo, hi)
                    notes = [[round(a * 1000), round(b * 1000), p, v] for a, b, p, v in notes]
                    i = g * VOICE_MELODIES_PER_GENERATOR + k
                    out.append(dict(timbre=timbre, name=f"m{i + 1:02d}", program=program,
                                    noisy=False, seed=seed, notes=notes))
        return out
    for timbre, program, (lo, hi), noisy in TIMBRES:
        for k in range(MELODIES_PER_TIMBRE):
            seed = f"mirelath-corpus/{set_name}/{timbre}/{k}"
            rng = random.Random(seed)
            gen = melody_dev if set_name == "dev" else melody_heldout
            notes = gen(rng, lo, hi)
            # Exact truth: times on the 1 ms tick grid of the MIDI file.
            notes = [[round(a * 1000), round(b * 1000), p, v] for a, b, p, v in notes]
            out.append(dict(timbre=timbre, name=f"m{k + 1:02d}", program=program,
                            noisy=noisy, seed=seed, notes=notes))
    return out


def write_midi(path, program, notes, reverb_send=None, swell_ms=None):
    """The melody as a MIDI file; `reverb_send` sets the reverb send controller at the start,
    `swell_ms` (a length per note) makes each note swell in by the expression controller from
    a quarter of its level to the whole."""
    mid = mido.MidiFile(type=0, ticks_per_beat=TICKS_PER_BEAT)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.append(mido.MetaMessage("set_tempo", tempo=TEMPO, time=0))
    tr.append(mido.Message("program_change", program=program or 0, channel=0, time=0))
    if reverb_send is not None:
        tr.append(mido.Message("control_change", control=91, value=reverb_send, channel=0, time=0))
    events = []
    for i, (on, off, p, v) in enumerate(notes):
        if swell_ms:
            ms = min(swell_ms[i], max(10, off - on))
            for step in range(0, ms + 1, 10):
                value = round(32 + (127 - 32) * step / ms)
                events.append((on + step, 2 if step else 0,
                               mido.Message("control_change", control=11, value=value, channel=0)))
    for on, off, p, v in notes:
        events.append((off, 0, mido.Message("note_off", note=p, velocity=0, channel=0)))
        events.append((on, 1, mido.Message("note_on", note=p, velocity=v, channel=0)))
    events.sort(key=lambda e: (e[0], e[1]))  # a note-off before a note-on at the same tick
    now = 0
    for tick, _, msg in events:
        tr.append(msg.copy(time=tick - now))
        now = tick
    end = notes[-1][1] + round(TAIL_SECONDS * 1000)
    tr.append(mido.MetaMessage("end_of_track", time=end - now))
    mid.save(path)


def synth_sine(notes):
    total = notes[-1][1] / 1000 + TAIL_SECONDS
    y = np.zeros(int(math.ceil(total * RATE)))
    ramp = int(0.01 * RATE)
    for on, off, p, v in notes:
        a, b = int(round(on / 1000 * RATE)), int(round(off / 1000 * RATE))
        f = 440.0 * 2 ** ((p - 69) / 12)
        k = np.arange(b - a)
        env = np.ones(b - a)
        r = min(ramp, (b - a) // 2)
        env[:r] = 0.5 - 0.5 * np.cos(np.pi * np.arange(r) / r)
        env[b - a - r:] = env[:r][::-1]
        y[a:b] += 0.6 * (v / 127) * env * np.sin(2 * np.pi * f * k / RATE)
    return y


def fluid_render(mid_path, tmpdir, soundfont=SOUNDFONT, room=None):
    wav = os.path.join(tmpdir, "stereo.wav")
    if room:
        effects = ["-R", "1", "-o", f"synth.reverb.room-size={room['size']}",
                   "-o", f"synth.reverb.damp={room['damp']}", "-o", f"synth.reverb.level={room['level']}",
                   "-o", "synth.reverb.width=1"]
    else:
        effects = ["-R", "0"]
    subprocess.run(["fluidsynth", "-ni", "-q", *effects, "-C", "0", "-g", "0.8",
                    "-r", str(RATE), "-F", wav, soundfont, mid_path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_wav_mono(wav)


def timidity_render(mid_path, tmpdir, cfg):
    """TiMidity++ with the patch set of `cfg`, reverb, chorus and delay off, the leading
    silence kept (it drops it otherwise, and the truth would no longer line up)."""
    wav = os.path.join(tmpdir, "timidity.wav")
    subprocess.run(["timidity", "-c", cfg, "-Ow", "--output-mono", "-s", str(RATE), "--preserve-silence",
                    "-EFreverb=d", "-EFchorus=d", "-EFdelay=d", "-o", wav, mid_path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_wav_mono(wav)


def read_wav_mono(wav):
    rate, data = wavfile.read(wav)
    assert rate == RATE, rate
    data = data.astype(np.float64) / 32768.0
    return data.mean(axis=1) if data.ndim == 2 else data


def add_noise(y, notes, seed):
    """White noise at NOISE_SNR_DB below the signal's power while notes sound."""
    mask = np.zeros(len(y), dtype=bool)
    for on, off, _, _ in notes:
        mask[int(on / 1000 * RATE):int(off / 1000 * RATE)] = True
    p_sig = float(np.mean(y[mask] ** 2))
    rng = np.random.default_rng(int.from_bytes(seed.encode(), "little") % (2 ** 63))
    noise = rng.standard_normal(len(y)) * math.sqrt(p_sig / 10 ** (NOISE_SNR_DB / 10))
    return y + noise


def add_coloured(y, notes, seed, noise):
    """Pink noise, or mains hum (the mains frequency and its harmonics, falling as 1/k, the
    odd ones stronger as a transformer's are), at `snr_db` below the signal's power while
    notes sound, throughout the file."""
    mask = np.zeros(len(y), dtype=bool)
    for on, off, _, _ in notes:
        mask[int(on / 1000 * RATE):int(off / 1000 * RATE)] = True
    p_sig = float(np.mean(y[mask] ** 2))
    rng = np.random.default_rng(int.from_bytes(seed.encode(), "little") % (2 ** 63))
    if noise["kind"] == "pink":
        shaped = np.fft.rfft(rng.standard_normal(len(y)))
        f = np.arange(len(shaped), dtype=np.float64)
        f[0] = 1.0
        n = np.fft.irfft(shaped / np.sqrt(f), len(y))
    else:
        t = np.arange(len(y)) / RATE
        n = sum((1.0 if k % 2 else 0.5) / k * np.sin(2 * np.pi * noise["hz"] * k * t + rng.uniform(0, 2 * np.pi))
                for k in range(1, 8))
    n = n * math.sqrt(p_sig / 10 ** (noise["snr_db"] / 10) / float(np.mean(n ** 2)))
    return y + n


def check_heard(y, item):
    """Every note of the truth must sound: a soundfont may leave part of a range silent."""
    peak = float(np.max(np.abs(y))) + 1e-12
    for on, off, p, _ in item["notes"]:
        a = int(on / 1000 * RATE)
        b = min(int(off / 1000 * RATE), a + RATE // 10)
        if float(np.sqrt(np.mean(y[a:b] ** 2))) < peak * 10 ** (-45 / 20):
            raise RuntimeError(f"{item['timbre']}/{item['name']}: note {p} at {on} ms is not heard "
                               f"({item['renderer']} {os.path.basename(item['resource'])})")


def write_wav(path, y, notes, peak=PEAK):
    # FluidSynth plays on until its voices have died away; cut at TAIL_SECONDS after the
    # last note-off, with a short fade, so every file ends the same way.
    n = int(round((notes[-1][1] / 1000 + TAIL_SECONDS) * RATE))
    y = np.concatenate([y[:n], np.zeros(max(0, n - len(y)))])
    fade = int(0.05 * RATE)
    y[n - fade:] *= np.linspace(1.0, 0.0, fade)
    # The General MIDI voices come out between -20 and -9 dBFS; a player sets the input
    # level near full scale, and the card samples 8 bits, so every file is brought to
    # the same peak (the velocities still vary within a file).
    y = y * (peak / float(np.max(np.abs(y))))
    wavfile.write(path, RATE, np.round(y * 32767).astype(np.int16))


def render_one(out_dir, item):
    d = os.path.join(out_dir, item["timbre"])
    os.makedirs(d, exist_ok=True)
    wav = os.path.join(d, item["name"] + ".wav")
    mid = os.path.join(d, item["name"] + ".mid")
    if os.path.exists(wav) and os.path.exists(mid):
        return False
    with tempfile.TemporaryDirectory(dir=d) as tmp:
        tmp_mid = os.path.join(tmp, "truth.mid")
        room = item.get("room")
        write_midi(tmp_mid, item["program"], item["notes"], room["send"] if room else None,
                   item.get("swell_ms"))
        if item["program"] is None:
            y = synth_sine(item["notes"])
        elif item.get("renderer") == "timidity":
            y = timidity_render(tmp_mid, tmp, item["resource"])
        else:
            y = fluid_render(tmp_mid, tmp, item.get("resource", SOUNDFONT), room)
        if "kind" in item:
            check_heard(y, item)
        if item["noisy"]:
            y = add_noise(y, item["notes"], item["seed"])
        if item.get("noise"):
            y = add_coloured(y, item["notes"], item["seed"], item["noise"])
        tmp_wav = os.path.join(tmp, "out.wav")
        write_wav(tmp_wav, y, item["notes"], item.get("peak", PEAK))
        # The truth first, then the audio: a present WAV always has its truth beside it.
        os.replace(tmp_mid, mid)
        os.replace(tmp_wav, wav)
    return True


def write_atomic(path, text):
    tmp = path + ".tmp%d" % os.getpid()
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def render_set(out, set_name, jobs):
    out_dir = os.path.join(out, set_name)
    os.makedirs(out_dir, exist_ok=True)
    items = plan(set_name)
    with ThreadPoolExecutor(max_workers=jobs) as ex:
        made = sum(ex.map(lambda it: render_one(out_dir, it), items))
    manifest = []
    for it in items:
        m = dict(timbre=it["timbre"], name=it["name"],
                 wav=f"{it['timbre']}/{it['name']}.wav",
                 mid=f"{it['timbre']}/{it['name']}.mid",
                 program=it["program"], noise_snr_db=NOISE_SNR_DB if it["noisy"] else None,
                 seed=it["seed"], n_notes=len(it["notes"]),
                 seconds=it["notes"][-1][1] / 1000 + TAIL_SECONDS)
        if "kind" in it:
            m.update(kind=it["kind"], instrument=it["instrument"], renderer=it["renderer"],
                     resource=os.path.basename(it["resource"]), peak_dbfs=round(20 * math.log10(it["peak"]), 1),
                     room=it["room"], noise=it["noise"], swell=it["swell_ms"] is not None,
                     twin=it.get("twin"))
        manifest.append(m)
    write_atomic(os.path.join(out_dir, "manifest.json"),
                 json.dumps(dict(set=set_name, rate=RATE, soundfont=SOUNDFONT, files=manifest), indent=1) + "\n")
    write_atomic(os.path.join(out_dir, "manifest.tsv"),
                 "".join(f"{m['timbre']}\t{m['name']}\t{m['wav']}\t{m['mid']}"
                         + (f"\t{m['kind']}" if "kind" in m else "") + "\n" for m in manifest))
    print(f"{set_name}: {len(items)} files in {out_dir} ({made} rendered, {len(items) - made} already there)",
          file=sys.stderr)


def main():
    ap = argparse.ArgumentParser(description="Render the evaluation corpus (audio + exact MIDI truth).")
    ap.add_argument("out", help="output folder (kept out of git)")
    ap.add_argument("--set", choices=SETS + ("all", "widest"), default="dev")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    a = ap.parse_args()
    for s in {"all": ("dev", "heldout"), "widest": WIDE_SETS}.get(a.set, (a.set,)):
        render_set(a.out, s, a.jobs)


if __name__ == "__main__":
    main()
