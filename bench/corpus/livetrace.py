#!/usr/bin/python3
"""The notes a live MIDI port heard, from the trace of a run with MIRELATH_MIDI_TRACE=FILE.

    livetrace.py TRACE [--block-seconds S] [--summary]

Each trace line is "BLOCKS NS BYTES...": the blocks the program had taken from the ring when
the message left, the machine's time, the message in hex. A message is heard when the block
it was decided in has ended: at BLOCKS x the block period (--block-seconds, default 256 /
(1193180 / 74) s), whatever time the file stamps it back to. Every note-on the port sent is a
note, from the moment it was sent to its note-off (or to the next note-on of its key, or to
an all-notes-off), so an early note-on later revised (an octave, a neighbour) is a note of its
own: a false note, if it was wrong, just as a listener heard it.

Prints "onset_s offset_s midi_note velocity" lines, which score.py reads with --format notes;
with --summary, one more line "# live: N notes, R revised within 2 blocks" (a note whose
note-off came at most 2 blocks after its note-on, at the same block as another note-on: a
decision taken back).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402

REVISED_BLOCKS = 2


def read_trace(path):
    """[(blocks, bytes)] of the trace, in the order sent."""
    out = []
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) < 3:
                continue
            out.append((int(w[0]), [int(b, 16) for b in w[2:]]))
    return out


def live_notes(messages, block_seconds=score.BLOCK_SECONDS):
    """[(onset_s, offset_s, midi_note, velocity, onset_block, offset_block, revised)] as heard."""
    sounding = {}  # (channel, key) -> (block, velocity)
    notes = []
    ons_at = {}  # block -> note-ons sent then
    for block, m in messages:
        if m and m[0] & 0xF0 == 0x90 and len(m) == 3 and m[2] > 0:
            ons_at[block] = ons_at.get(block, 0) + 1

    def end(key, block):
        b0, v = sounding.pop(key)
        revised = block - b0 <= REVISED_BLOCKS and ons_at.get(block, 0) > 0
        notes.append((b0 * block_seconds, block * block_seconds, key[1], v, b0, block, revised))

    last = messages[-1][0] if messages else 0
    for block, m in messages:
        if not m:
            continue
        kind, ch = m[0] & 0xF0, m[0] & 0x0F
        if kind in (0x80, 0x90) and len(m) == 3:
            key = (ch, m[1])
            if key in sounding:
                end(key, block)
            if kind == 0x90 and m[2] > 0:
                sounding[key] = (block, m[2])
        elif kind == 0xB0 and len(m) == 3 and m[1] in (120, 123):
            for key in [k for k in sounding if k[0] == ch]:
                end(key, block)
    for key in list(sounding):
        end(key, last)
    notes.sort()
    return notes


def main():
    ap = argparse.ArgumentParser(description="The notes a live port heard, from a MIDI trace.")
    ap.add_argument("trace")
    ap.add_argument("--block-seconds", type=float, default=score.BLOCK_SECONDS)
    ap.add_argument("--summary", action="store_true")
    a = ap.parse_args()
    notes = live_notes(read_trace(a.trace), a.block_seconds)
    for on, off, p, v, *_ in notes:
        print("%.6f %.6f %d %d" % (on, off, p, v))
    if a.summary:
        print("# live: %d notes, %d revised within %d blocks"
              % (len(notes), sum(1 for n in notes if n[6]), REVISED_BLOCKS))


if __name__ == "__main__":
    main()
