/*
 * Reads a Standard MIDI File into a list of notes timed in seconds. smf_read checks the header and
 * walks the chunks, and read_track collects each track's notes and tempo changes in ticks.
 * Conversion to seconds waits until all tracks are read, because a tempo change in one track
 * applies to the notes of the others. Failures return false with a reason in `why`, before any
 * note has been stored in `out`.
 */
#include "platform/host/smfread.h"

#include <algorithm>
#include <array>

namespace host {

namespace {

// A cursor over bytes[at, end). Reading past the end gives 0 and clears `ok`, which stays cleared,
// so callers can read several fields and test once.
struct reader {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    size_t end = 0;
    bool ok = true;

    uint8_t byte() {
        if (at >= end) {
            ok = false;
            return 0;
        }
        return bytes[at++];
    }
    uint32_t bigendian(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | byte();
        return v;
    }
    // A variable-length quantity: at most four bytes.
    uint32_t quantity() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            // Seven bits a byte, the highest first: 0x81 0x48 gives 1 * 128 + 72 = 200.
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        ok = false;
        return v;
    }
    void skip(uint32_t n) {
        // Compared with what is left rather than as at + n, which could overflow; `at` is never
        // beyond `end`.
        if (n > end - at) {
            ok = false;
            at = end;
        } else {
            at += n;
        }
    }
};

struct tick_note {
    int key, velocity, channel;
    uint64_t on, off;
};

struct tempo_change {
    uint64_t tick;
    uint32_t us_per_quarter;
};

// One track's events from `r.at` to `r.end`; returns the tick of its last event.
bool read_track(reader& r, std::vector<tick_note>& notes, std::vector<tempo_change>& tempi, uint64_t& last,
                std::string& why) {
    // For each channel and key, the index in `notes` of the note now sounding, or -1. Indices stay
    // good when the vector grows, which pointers would not.
    std::array<std::array<int, 128>, 16> sounding;
    for (auto& ch : sounding) ch.fill(-1);
    const auto end_note = [&](int ch, int key, uint64_t t) {
        int& i = sounding[ch][key];
        // A note-off for a key that is not sounding is ignored.
        if (i < 0) return;
        notes[static_cast<size_t>(i)].off = t;
        i = -1;
    };
    uint64_t t = 0;
    uint8_t status = 0;
    while (r.ok && r.at < r.end) {
        // Event times are stored as the distance from the event before, so they are summed.
        t += r.quantity();
        const uint8_t b = r.byte();
        if (b == 0xFF) {
            const uint8_t type = r.byte();
            const uint32_t len = r.quantity();
            if (type == 0x51 && len == 3) {
                tempi.push_back({t, r.bigendian(3)});
                continue;
            }
            r.skip(len);
            if (type == 0x2F) break;  // end of track
            continue;
        }
        if (b == 0xF0 || b == 0xF7) {
            r.skip(r.quantity());
            continue;
        }
        uint8_t first;
        if (b & 0x80) {
            status = b;
            first = r.byte();
        } else {
            // The byte is already the first data byte, and the last channel status applies again:
            // after 90 3C 40, a delta and 3E 40 start another note.
            first = b;  // running status
        }
        // Catches a data byte before the first status, and system bytes, which are not channel
        // events.
        if (status < 0x80 || status >= 0xF0) {
            why = "an event without a status at byte " + std::to_string(r.at - 1);
            return false;
        }
        const int kind = status & 0xF0, ch = status & 0x0F;
        // Program change and channel pressure carry one data byte; the other channel events carry
        // two.
        const uint8_t second = kind == 0xC0 || kind == 0xD0 ? 0 : r.byte();
        if ((first | second) & 0x80) {
            why = "a data byte above 127 at byte " + std::to_string(r.at - 1);
            return false;
        }
        // A note-on with velocity 0 is a note-off by the MIDI standard.
        if (kind == 0x80 || (kind == 0x90 && second == 0)) {
            end_note(ch, first, t);
        } else if (kind == 0x90) {
            // A key struck again while sounding ends its earlier note here, or that note's index
            // would be lost.
            end_note(ch, first, t);
            sounding[ch][first] = static_cast<int>(notes.size());
            notes.push_back({first, second, ch, t, t});
        }
    }
    if (!r.ok) {
        why = "the file ends inside a track";
        return false;
    }
    // Notes never released last until the track's final event.
    for (int ch = 0; ch < 16; ++ch)
        for (int key = 0; key < 128; ++key) end_note(ch, key, t);
    last = t;
    return true;
}

}  // namespace

bool smf_read(const std::vector<uint8_t>& bytes, smf_notes& out, std::string& why) {
    out = smf_notes{};
    reader r{bytes, 0, bytes.size()};
    const auto id = [&](const char* want) {
        if (r.end - r.at < 4) return false;
        const bool same = std::equal(want, want + 4, bytes.begin() + static_cast<long>(r.at));
        if (same) r.at += 4;
        return same;
    };
    if (!id("MThd")) {
        why = "not a MIDI file (no header chunk)";
        return false;
    }
    const uint32_t hlen = r.bigendian(4);
    r.bigendian(2);  // the format: every track is read alike
    const uint32_t ntracks = r.bigendian(2);
    const uint32_t division = r.bigendian(2);
    if (!r.ok || hlen < 6) {
        why = "the header chunk is cut short";
        return false;
    }
    // A header longer than the six bytes read above is allowed, and its remainder passed over.
    r.skip(hlen - 6);
    // Both forms are later divided by: ticks per quarter note, or with the top bit set, ticks per
    // frame in the low byte.
    if ((division & 0x7FFF) == 0 || ((division & 0x8000) && (division & 0xFF) == 0)) {
        why = "a time division of 0";
        return false;
    }
    std::vector<tick_note> notes;
    std::vector<tempo_change> tempi;
    uint64_t last = 0;
    // Only MTrk chunks count towards the header's number, and a file that ends with fewer tracks
    // is still accepted.
    for (uint32_t found = 0; found < ntracks && r.ok && r.at < bytes.size();) {
        const bool track = id("MTrk");
        if (!track && r.end - r.at < 4) break;
        if (!track) r.at += 4;  // a chunk of another kind is passed over
        const uint32_t len = r.bigendian(4);
        if (!r.ok || len > bytes.size() - r.at) {
            why = "the file ends inside a chunk";
            return false;
        }
        if (!track) {
            r.at += len;
            continue;
        }
        // The track gets a reader of its own that ends with its chunk, so a bad length inside
        // cannot run into the next one.
        reader tr{bytes, r.at, r.at + len};
        uint64_t track_last = 0;
        if (!read_track(tr, notes, tempi, track_last, why)) return false;
        last = std::max(last, track_last);
        r.at += len;
        ++found;
    }

    // Seconds of a tick: through the tempo map, or straight from SMPTE frames.
    std::stable_sort(tempi.begin(), tempi.end(),
                     [](const tempo_change& a, const tempo_change& b) { return a.tick < b.tick; });
    struct segment {
        uint64_t tick;
        double seconds, per_tick;
    };
    std::vector<segment> map;
    if (division & 0x8000) {
        // The high byte is the negated frame rate: 0xE728 means 25 frames of 40 ticks, so 0.001 s
        // a tick. Here 29 stands for 29.97, and tempo changes play no part.
        const int fps = -static_cast<int8_t>(division >> 8);
        const double per_tick = 1.0 / ((fps == 29 ? 29.97 : fps) * (division & 0xFF));
        map.push_back({0, 0.0, per_tick});
    } else {
        const double tpq = division;
        // Until a tempo is given, a quarter note lasts half a second, the standard's default.
        map.push_back({0, 0.0, 500000e-6 / tpq});
        for (const tempo_change& c : tempi) {
            const segment& s = map.back();
            const double at = s.seconds + static_cast<double>(c.tick - s.tick) * s.per_tick;
            // Worked out in full before the map changes, because `s` refers into it and push_back
            // may move it. With 480 ticks a quarter, a change to 250000 at tick 480 starts at 0.5
            // s, and tick 960 falls at 0.75 s.
            const segment next{c.tick, at, c.us_per_quarter * 1e-6 / tpq};
            if (c.tick == s.tick) {
                map.back() = next;
            } else {
                map.push_back(next);
            }
        }
    }
    const auto seconds = [&](uint64_t tick) {
        const auto after =
            std::upper_bound(map.begin(), map.end(), tick, [](uint64_t t, const segment& s) { return t < s.tick; });
        // There is always an element before `after`, since the map's first segment starts at tick
        // 0.
        const segment& s = *(after - 1);
        return s.seconds + static_cast<double>(tick - s.tick) * s.per_tick;
    };

    std::stable_sort(notes.begin(), notes.end(), [](const tick_note& a, const tick_note& b) { return a.on < b.on; });
    for (const tick_note& n : notes) {
        out.notes.push_back({n.key, n.velocity, n.channel, seconds(n.on), seconds(n.off)});
        last = std::max(last, n.off);
    }
    out.seconds = seconds(last);
    return true;
}

}  // namespace host
