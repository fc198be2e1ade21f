/*
 * Builds MIDI files in memory from hand-written event bytes and checks what `smf_read` makes of
 * them. `smf` adds the header and the track chunks, so the tables hold little more than events.
 * One table expects notes with their times in seconds, the other a refusal with its exact reason.
 * No file on disk is involved.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/smfread.h"

namespace {

using bytes = std::vector<uint8_t>;

// A file of `tracks` (each its events, end of track included) at `division`.
bytes smf(uint16_t division, const std::vector<bytes>& tracks) {
    // The header says format 1 even for a single track, and the count is stored in its low byte
    // only, so at most 255 tracks fit. The division goes high byte first: 0xE728 becomes 0xE7,
    // 0x28.
    bytes f = {'M',
               'T',
               'h',
               'd',
               0,
               0,
               0,
               6,
               0,
               1,
               0,
               static_cast<uint8_t>(tracks.size()),
               static_cast<uint8_t>(division >> 8),
               static_cast<uint8_t>(division)};
    for (const bytes& t : tracks) {
        // The length is taken from the bytes given, so a track with broken events still sits in a
        // well-formed chunk.
        const uint32_t n = static_cast<uint32_t>(t.size());
        f.insert(f.end(), {'M', 'T', 'r', 'k', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        f.insert(f.end(), t.begin(), t.end());
    }
    return f;
}

struct expected_note {
    int key, velocity;
    // Both in seconds from the start of the file, not in ticks.
    double start, end;
};

TEST(SmfRead, NotesInSecondsThroughTheTempoMapAndTheWaysANoteEnds) {
    struct Case {
        const char* what;
        bytes file;
        std::vector<expected_note> notes;
        double seconds;
    };
    // Delta times carry seven bits a byte: 0x81 0x40 is 128 + 64 = 192 ticks. At 96 ticks a
    // quarter and the default 500000 microseconds, 0x60 (96 ticks) lasts 0.5 s; after the tempo 03
    // D0 90 (250000), 192 ticks last 0.5 s too. In the SMPTE case 0xE7 is -25 and 0x28 is 40,
    // giving 1000 ticks a second, and 0x87 0x68 is 1000 ticks, so 1 s.
    const Case cases[] = {
        {"the default tempo until the first set-tempo event",
         smf(96, {{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}}),
         {{60, 100, 0.0, 0.5}},
         0.5},
        {"a tempo map in the first track, notes in the second, running status and velocity 0",
         smf(96, {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x81, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF,
                   0x2F, 0x00},
                  {0x00, 0x90, 60,   100, 0x60, 0x80, 60,   64,   0x00, 0x90, 64,   40,   0x60, 64,
                   0,    0x00, 0x90, 72,  127,  0x81, 0x40, 0x80, 72,   0,    0x00, 0xFF, 0x2F, 0x00}}),
         {{60, 100, 0.0, 0.5}, {64, 40, 0.5, 1.0}, {72, 127, 1.0, 1.5}},
         1.5},
        {"a second note-on of a sounding key ends the first; a stray note-off is nothing",
         smf(100, {{0x00, 0x90, 50, 90, 0x32, 0x90, 50, 80, 0x32, 0x80, 50,   0,
                    0x00, 0x80, 50, 0,  0x00, 0x80, 51, 0,  0x00, 0xFF, 0x2F, 0x00}}),
         {{50, 90, 0.0, 0.25}, {50, 80, 0.25, 0.5}},
         0.5},
        {"a note still sounding lasts until its track ends; other chunks and events pass by",
         smf(100, {{0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0xB0, 7,   100, 0x00, 0xC0, 5,    0x00, 0x91,
                    70,   60,   0x81, 0x48, 0xFF, 0x01, 0x02, 'h', 'i', 0x64, 0xFF, 0x2F, 0x00}}),
         {{70, 60, 0.0, 1.5}},
         1.5},
        {"SMPTE time: 25 frames of 40 ticks a second, whatever the tempo",
         smf(0xE728, {{0x00, 0xFF, 0x51, 0x03, 0x01, 0x00, 0x00, 0x00, 0x90, 60,
                       1,    0x87, 0x68, 0x80, 60,   0,    0x00, 0xFF, 0x2F, 0x00}}),
         {{60, 1, 0.0, 1.0}},
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::smf_notes song;
        std::string why;
        ASSERT_TRUE(host::smf_read(c.file, song, why)) << why;
        // Stops here on a different count, because the loop below indexes both lists by position;
        // the notes must also come in the table's order.
        ASSERT_EQ(song.notes.size(), c.notes.size());
        for (size_t i = 0; i < c.notes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(song.notes[i].key, c.notes[i].key);
            EXPECT_EQ(song.notes[i].velocity, c.notes[i].velocity);
            // Allows for the last bits of rounding when ticks are turned into seconds.
            EXPECT_DOUBLE_EQ(song.notes[i].start, c.notes[i].start);
            EXPECT_DOUBLE_EQ(song.notes[i].end, c.notes[i].end);
        }
        EXPECT_DOUBLE_EQ(song.seconds, c.seconds);
    }
}

TEST(SmfRead, WhatIsNotAMidiFileIsRefusedWithTheReason) {
    // 34 bytes: 14 of header, 8 of track chunk header and 12 of events. Keeping 10 cuts the
    // header, while dropping the last 3 leaves a chunk length of 12 with only 9 bytes behind it.
    const bytes good = smf(96, {{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}});
    struct Case {
        bytes file;
        const char* reason;
    };
    // Offsets in the reasons count from 0 over the whole file, so track data begins at byte 22: a
    // 60 right after the delta time is byte 23, and the 200 after status and key is byte 25. In
    // the last case the chunk is complete but its note-on has no velocity, hence "inside a track"
    // and not "inside a chunk".
    const Case cases[] = {
        {{}, "not a MIDI file (no header chunk)"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 6}, "not a MIDI file (no header chunk)"},
        {bytes(good.begin(), good.begin() + 10), "the header chunk is cut short"},
        {bytes(good.begin(), good.end() - 3), "the file ends inside a chunk"},
        {smf(0, {}), "a time division of 0"},
        {smf(96, {{0x00, 60, 100}}), "an event without a status at byte 23"},
        {smf(96, {{0x00, 0x90, 60, 200}}), "a data byte above 127 at byte 25"},
        {smf(96, {{0x00, 0x90, 60}}), "the file ends inside a track"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        host::smf_notes song;
        std::string why;
        EXPECT_FALSE(host::smf_read(c.file, song, why));
        EXPECT_EQ(why, c.reason);
    }
}

}  // namespace
