// Note tracking: the events one block's notes produce against the notes sounding.
#include "analysis/frame.h"
#include "capture/capture.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "midi/notetracking.h"
#include "midifixture.h"

using namespace miditest;

namespace {

struct nv {
    uint8_t n, v;
    friend bool operator==(const nv&, const nv&) = default;
};

struct ev {
    bool on;
    uint8_t n, v;
    friend bool operator==(const ev&, const ev&) = default;
};

std::ostream& operator<<(std::ostream& o, const ev& e) {
    return o << (e.on ? "on " : "off ") << int(e.n) << "/" << int(e.v);
}
std::ostream& operator<<(std::ostream& o, const nv& e) { return o << int(e.n) << "/" << int(e.v); }

class NoteTrackingTest : public MidiTest {};

TEST_F(NoteTrackingTest, EventsOfOneBlock) {
    const struct {
        const char* what;
        std::vector<nv> sounding;
        std::vector<nv> current;
        std::vector<ev> events;
    } cases[] = {
        {"no notes now: every sounding note ends", {{60, 70}, {64, 80}}, {}, {{false, 60, 70}, {false, 64, 80}}},
        {"nothing sounding: every note starts", {}, {{60, 50}, {67, 90}}, {{true, 60, 50}, {true, 67, 90}}},
        {"velocity up by 21 retriggers", {{60, 60}}, {{60, 81}}, {{true, 60, 81}}},
        {"velocity up by 20 does not", {{60, 60}}, {{60, 80}}, {}},
        {"velocity down by 21 retriggers", {{60, 81}}, {{60, 60}}, {{true, 60, 60}}},
        {"a note gone ends with its last velocity", {{60, 90}, {62, 40}}, {{62, 45}}, {{false, 60, 90}}},
        {"the same new note twice starts twice", {}, {{60, 50}, {60, 70}}, {{true, 60, 50}, {true, 60, 70}}},
        {"the same sounding note twice ends twice", {{60, 50}, {60, 70}}, {{62, 1}}, {{false, 60, 50}, {false, 60, 70}, {true, 62, 1}}},
        {"compared with each sounding entry of its number", {{60, 10}, {60, 100}}, {{60, 50}}, {{true, 60, 50}, {true, 60, 50}}},
        {"offs in sounding order before ons in current order",
         {{64, 60}, {60, 60}, {67, 60}},
         {{76, 30}, {60, 60}, {72, 40}},
         {{false, 64, 60}, {false, 67, 60}, {true, 76, 30}, {true, 72, 40}}},
        {"a steady note gives nothing", {{48, 100}, {55, 100}}, {{55, 100}, {48, 100}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startmidifile(0, 35421, 15, "mirelathed");
        const size_t start = streambytes().size();
        nlns = int16_t(c.sounding.size());
        for (size_t i = 0; i < c.sounding.size(); ++i) last_notes_sent[i + 1] = note(c.sounding[i].n, c.sounding[i].v);
        nfreqs = int16_t(c.current.size());
        for (size_t i = 0; i < c.current.size(); ++i) corrected_notes[i + 1] = note(c.current[i].n, c.current[i].v);
        mcount = 37;

        sendmidievents();

        // Every event is stamped with the block's time: 37 after the start, then 0 apart.
        const bytes s = streambytes();
        std::vector<ev> got;
        for (size_t p = start; p + 4 <= s.size(); p += 4) {
            EXPECT_EQ(s[p], p == start ? 37 : 0);
            EXPECT_TRUE(s[p + 1] == 0x90 || s[p + 1] == 0x80);
            got.push_back({s[p + 1] == 0x90, s[p + 2], s[p + 3]});
        }
        EXPECT_EQ(s.size(), start + 4 * got.size());
        EXPECT_EQ(got, c.events);

        // The block's notes are now the sounding ones.
        ASSERT_EQ(nlns, nfreqs);
        std::vector<nv> now;
        for (int i = 1; i <= nlns; ++i) now.push_back({last_notes_sent[i].MIDIn, last_notes_sent[i].MIDIv});
        EXPECT_EQ(now, c.current);
        releasestream();
    }
}

TEST_F(NoteTrackingTest, WhileStoppedNothingIsWrittenButTheNotesAreTakenOver) {
    startmidifile(0, 35421, 15, "mirelathed");
    const bytes before = streambytes();
    nlns = 1;
    last_notes_sent[1] = note(60, 60);
    nfreqs = 2;
    corrected_notes[1] = note(62, 70);
    corrected_notes[2] = note(64, 71);
    mcount = 5;
    stop = true;
    sendmidievents();
    EXPECT_EQ(streambytes(), before);
    ASSERT_EQ(nlns, 2);
    EXPECT_EQ(last_notes_sent[1].MIDIn, 62);
    EXPECT_EQ(last_notes_sent[2].MIDIn, 64);
}

// A few blocks in a row, written as a file: one note-on per note, retriggers on jumps, one
// note-off when it goes, and all-notes-off at the end.
TEST_F(NoteTrackingTest, SuccessiveBlocksMakeAPlayableFile) {
    startmidifile(0, 35421, 15, "mirelathed");
    nlns = 0;
    const std::vector<std::vector<nv>> blocks = {
        {{60, 50}},           // 1: on 60
        {{60, 55}, {64, 40}}, // 2: on 64
        {{60, 75}, {64, 40}}, // 3: 60 +20: nothing
        {{60, 96}, {64, 40}}, // 4: 60 +21: retrigger
        {{64, 40}},           // 5: off 60 (velocity 96)
        {},                   // 6: off 64
        {},                   // 7: nothing
        {{67, 127}},          // 8: on 67
    };
    for (size_t b = 0; b < blocks.size(); ++b) {
        nfreqs = int16_t(blocks[b].size());
        for (size_t i = 0; i < blocks[b].size(); ++i) corrected_notes[i + 1] = note(blocks[b][i].n, blocks[b][i].v);
        mcount = int32_t(3 * (b + 1));
        sendmidievents();
    }
    ASSERT_TRUE(writemidifile(path("blocks.mid"), 30));
    const bytes events = {3, 0x90, 60, 50, 3, 0x90, 64, 40, 6, 0x90, 60, 96, 3, 0x80, 60, 96,
                          3, 0x80, 64, 40, 6, 0x90, 67, 127, 6, 0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(readfile(path("blocks.mid")), layout(15, "mirelathed", events));
    const csv m = midicsv(path("blocks.mid"));
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.lines, csvlines(15, "mirelathed",
                                {"3, Note_on_c, 0, 60, 50", "6, Note_on_c, 0, 64, 40", "12, Note_on_c, 0, 60, 96",
                                 "15, Note_off_c, 0, 60, 96", "18, Note_off_c, 0, 64, 40", "24, Note_on_c, 0, 67, 127",
                                 "30, Control_c, 0, 123, 0"},
                                30));
}

}  // namespace
