#!/usr/bin/python3
"""Renders the evaluation corpus: monophonic melodies with exact MIDI truth.

    render.py OUT [--set dev|devvoice|heldout|all] [--jobs N]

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
SETS = ("dev", "devvoice", "heldout")
# The devvoice set: name, program, range, and how many melodies of each generator.
VOICE_TIMBRES = [
    ("choir", 52, (48, 76)),
    ("voice", 53, (48, 76)),
]
VOICE_MELODIES_PER_GENERATOR = 4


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


def plan(set_name):
    """Every melody of a set: (timbre, name, program, notes, noisy, seed text)."""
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


def write_midi(path, program, notes):
    mid = mido.MidiFile(type=0, ticks_per_beat=TICKS_PER_BEAT)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.append(mido.MetaMessage("set_tempo", tempo=TEMPO, time=0))
    tr.append(mido.Message("program_change", program=program or 0, channel=0, time=0))
    events = []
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


def fluid_render(mid_path, tmpdir):
    wav = os.path.join(tmpdir, "stereo.wav")
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.8",
                    "-r", str(RATE), "-F", wav, SOUNDFONT, mid_path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


def write_wav(path, y, notes):
    # FluidSynth plays on until its voices have died away; cut at TAIL_SECONDS after the
    # last note-off, with a short fade, so every file ends the same way.
    n = int(round((notes[-1][1] / 1000 + TAIL_SECONDS) * RATE))
    y = np.concatenate([y[:n], np.zeros(max(0, n - len(y)))])
    fade = int(0.05 * RATE)
    y[n - fade:] *= np.linspace(1.0, 0.0, fade)
    # The General MIDI voices come out between -20 and -9 dBFS; a player sets the input
    # level near full scale, and the card samples 8 bits, so every file is brought to
    # the same peak (the velocities still vary within a file).
    peak = float(np.max(np.abs(y)))
    y = y * (PEAK / peak)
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
        write_midi(tmp_mid, item["program"], item["notes"])
        if item["program"] is None:
            y = synth_sine(item["notes"])
        else:
            y = fluid_render(tmp_mid, tmp)
        if item["noisy"]:
            y = add_noise(y, item["notes"], item["seed"])
        tmp_wav = os.path.join(tmp, "out.wav")
        write_wav(tmp_wav, y, item["notes"])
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
        manifest.append(dict(timbre=it["timbre"], name=it["name"],
                             wav=f"{it['timbre']}/{it['name']}.wav",
                             mid=f"{it['timbre']}/{it['name']}.mid",
                             program=it["program"], noise_snr_db=NOISE_SNR_DB if it["noisy"] else None,
                             seed=it["seed"], n_notes=len(it["notes"]),
                             seconds=it["notes"][-1][1] / 1000 + TAIL_SECONDS))
    write_atomic(os.path.join(out_dir, "manifest.json"),
                 json.dumps(dict(set=set_name, rate=RATE, soundfont=SOUNDFONT, files=manifest), indent=1) + "\n")
    write_atomic(os.path.join(out_dir, "manifest.tsv"),
                 "".join(f"{m['timbre']}\t{m['name']}\t{m['wav']}\t{m['mid']}\n" for m in manifest))
    print(f"{set_name}: {len(items)} files in {out_dir} ({made} rendered, {len(items) - made} already there)",
          file=sys.stderr)


def main():
    ap = argparse.ArgumentParser(description="Render the evaluation corpus (audio + exact MIDI truth).")
    ap.add_argument("out", help="output folder (kept out of git)")
    ap.add_argument("--set", choices=SETS + ("all",), default="dev")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    a = ap.parse_args()
    for s in (("dev", "heldout") if a.set == "all" else (a.set,)):
        render_set(a.out, s, a.jobs)


if __name__ == "__main__":
    main()
