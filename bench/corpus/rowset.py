"""What repeats.py and sustained.py share: rows of a few notes rendered once into a cache folder,
each transcribed with Mirelath's pitch analysis and scored, and the rows that come out right
counted. A row is a dict with at least "name" and "notes" ([on_ms, off_ms, pitch, velocity]).
"""

import hashlib
import os
import shutil
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor

import render
import score

HERE = os.path.dirname(os.path.abspath(__file__))


def add_arguments(ap):
    """The options both scripts take."""
    ap.add_argument("build", help="build folder holding mirelath")
    ap.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME")
                                                    or os.path.expanduser("~/.cache"), "mirelath-corpus"))
    ap.add_argument("--out", help="keep the transcriptions here (default: a temporary folder)")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--args", default="", help="more options for mirelath")
    ap.add_argument("--per-row", action="store_true", help="print every row's figures")


def cache_folder(cache, script, suffix=""):
    """A folder named after the script's and the renderer's hashes, so a changed row renders afresh."""
    h = hashlib.sha256()
    for f in (script, "render.py"):
        with open(os.path.join(HERE, f), "rb") as fh:
            h.update(fh.read())
    folder = os.path.join(cache, os.path.splitext(script)[0] + "-" + h.hexdigest()[:12] + suffix)
    os.makedirs(folder, exist_ok=True)
    return folder


def render_rows(folder, items, write_midi, jobs):
    """Renders every row not there yet: write_midi(path, row) writes its truth."""
    def one(row):
        wav = os.path.join(folder, row["name"] + ".wav")
        mid = os.path.join(folder, row["name"] + ".mid")
        if os.path.exists(wav) and os.path.exists(mid):
            return
        with tempfile.TemporaryDirectory(dir=folder) as tmp:
            tmp_mid = os.path.join(tmp, "truth.mid")
            write_midi(tmp_mid, row)
            y = render.fluid_render(tmp_mid, tmp)
            tmp_wav = os.path.join(tmp, "out.wav")
            render.write_wav(tmp_wav, y, row["notes"])
            os.replace(tmp_mid, mid)
            os.replace(tmp_wav, wav)

    with ThreadPoolExecutor(max_workers=jobs) as ex:
        list(ex.map(one, items))


def transcribe(build, opts, wav, dest):
    """Mirelath's pitch analysis on one file; its test.mid moved to dest. False when it failed."""
    with tempfile.TemporaryDirectory() as tmp:
        cmd = [os.path.join(build, "mirelath"), "--analysis", "pitch", *opts, "--input", wav,
               "--display", "none", "--pace", "virtual"]
        r = subprocess.run(cmd, cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
        if r.returncode != 0:
            return False
        shutil.move(os.path.join(tmp, "test.mid"), dest)
        return True


def score_rows(a, folder, items, prefix):
    """Every row transcribed and scored against its truth, in the order of items."""
    build = os.path.abspath(a.build)
    out = a.out or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(out, exist_ok=True)
    opts = a.args.split()

    def one(row):
        wav = os.path.join(folder, row["name"] + ".wav")
        dest = os.path.join(out, row["name"] + ".mid")
        if not transcribe(build, opts, wav, dest):
            return dict(f1_50=0.0, f1_100=0.0, n_ref=len(row["notes"]), n_est=0, failed=True)
        return score.score_pair(os.path.join(folder, row["name"] + ".mid"), dest)

    with ThreadPoolExecutor(max_workers=a.jobs) as ex:
        results = list(ex.map(one, items))
    if not a.out:
        shutil.rmtree(out)
    return results


def tally(items, results, key, per_row, name_width):
    """The rows right (note F1 at 100 ms of 1: every note found at its pitch, nothing more), the
    note F1 at 50 and 100 ms over all notes, and the rows right grouped by key(row). Prints every
    row's figures with per_row, then the summary line."""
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
        by.setdefault(key(row), []).append(ok)
        if per_row:
            print("%-*s F1@50 %.3f  F1@100 %.3f  est/ref %d/%d%s"
                  % (name_width, row["name"], r["f1_50"], r["f1_100"], r["n_est"], r["n_ref"],
                     "" if ok else "  x"))
    f50 = 2 * tp50 / (n_ref + n_est) if n_ref + n_est else 0.0
    f100 = 2 * tp100 / (n_ref + n_est) if n_ref + n_est else 0.0
    print("rows right: %d of %d; notes: F1@50 %.3f  F1@100 %.3f  est/ref %d/%d"
          % (right, len(items), f50, f100, n_est, n_ref))
    summary = dict(rows_right=right, rows=len(items), f1_50=round(f50, 4), f1_100=round(f100, 4),
                   n_est=int(n_est), n_ref=int(n_ref))
    return summary, by
