#include "midi/segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/lcg.h"

namespace {

// A stretch of blocks with one estimate: `pitch` 0 is no note, and then silence unless a
// level is given.
struct stretch {
    int blocks;
    double pitch;
    double level_db;
    double edge_db = -200.0;  // the level of its steps from sample to sample (none given: none)
    double alt = 0.0;         // a second period's pitch, its dip 0.5 deep (0: none)
    stretch(int b, double p, double l) : blocks(b), pitch(p), level_db(l) {}
    stretch(int b, double p, double l, double e) : blocks(b), pitch(p), level_db(l), edge_db(e) {}
    stretch(int b, double p) : blocks(b), pitch(p), level_db(p > 0.0 ? -10.0 : -80.0) {}
};

// A stretch whose window also shows a second period at pitch `a`.
stretch withalt(int b, double p, double a) {
    stretch s(b, p);
    s.alt = a;
    return s;
}

struct event {
    bool on;
    int note;
    int block;
    int decided;  // the block whose estimate brought it
    bool operator==(const event& o) const { return on == o.on && note == o.note && block == o.block; }
};

void PrintTo(const event& e, std::ostream* os) {
    *os << (e.on ? "on " : "off ") << e.note << " @" << e.block << " (decided " << e.decided << ")";
}

// Blocks are numbered from 1; the recording ends after the last one.
std::vector<event> segment(const std::vector<stretch>& script) {
    segment_reset();
    std::vector<event> out;
    int block = 0;
    auto take = [&out, &block]() {
        for (int i = 0; i < nsegevents; ++i)
            out.push_back(event{segevents[i].on, segevents[i].note, segevents[i].block, block});
    };
    for (const stretch& s : script) {
        for (int i = 0; i < s.blocks; ++i) {
            ++block;
            segment_block(block, tsegin{s.pitch > 0.0, s.pitch, s.level_db, s.edge_db, s.alt, s.alt > 0.0 ? 0.5 : 1.0});
            take();
        }
    }
    segment_flush(block + 1);
    take();
    return out;
}

constexpr double none = 0.0;
constexpr double pi_over(int n) { return 3.141592653589793 / n; }

// A new note's stamp is two blocks before its first block (the estimate follows the sound by
// that much), and at most four before the block that decides it; a note-off is stamped at the
// first block away from the note.
TEST(Segment, WholeNotesStampedWhereTheyBegan) {
    struct {
        const char* name;
        std::vector<stretch> script;
        std::vector<event> expected;
    } rows[] = {
        {"a held note", {{3, none}, {20, 69.0}, {10, none}}, {{true, 69, 2, 0}, {false, 69, 24, 0}}},
        {"too short to be a note", {{3, none}, {2, 69.0}, {10, none}}, {}},
        {"a drop-out of three unvoiced blocks is bridged",
         {{3, none}, {10, 69.0}, {3, none, -12.0}, {10, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 27, 0}}},
        {"a drop-out of four ends the note",
         {{3, none}, {10, 69.0}, {4, none, -12.0}, {10, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 14, 0}, {true, 69, 16, 0}, {false, 69, 28, 0}}},
        {"a silence of three between two notes of a pitch: struck again",
         {{3, none}, {10, 69.0}, {3, none}, {10, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 15, 0}, {true, 69, 15, 0}, {false, 69, 27, 0}}},
        {"legato change of note",
         {{3, none}, {10, 69.0}, {10, 71.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 12, 0}, {true, 71, 12, 0}, {false, 71, 24, 0}}},
        {"a blip of another pitch is ignored",
         {{3, none}, {10, 69.0}, {2, 74.0}, {10, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 26, 0}}},
        {"vibrato within 60 cents stays one note",
         {{3, none}, {4, 69.0}, {2, 69.45}, {2, 68.55}, {2, 69.45}, {2, 68.55}, {4, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 20, 0}}},
        {"an octave misread with no attack stays the note",
         {{3, none}, {10, 69.0}, {4, 81.0}, {4, 57.0}, {6, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 28, 0}}},
        {"the recording ends while a note sounds", {{3, none}, {10, 60.0}}, {{true, 60, 2, 0}, {false, 60, 14, 0}}},
        {"a reading at three or four times the period stays the note",
         {{3, none}, {10, 69.0}, {3, 69.0 - 19.02}, {3, 69.0 - 24.0}, {6, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 26, 0}}},
        {"a young note that holds an octave lower begins again there",
         {{3, none}, {3, 81.0}, {8, 69.0}, {5, none}},
         {{true, 81, 2, 0}, {false, 81, 5, 0}, {true, 69, 5, 0}, {false, 69, 15, 0}}},
        {"a young note read an octave higher stays",
         {{3, none}, {3, 69.0}, {8, 81.0}, {5, none}}, {{true, 69, 2, 0}, {false, 69, 15, 0}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(segment(r.script), r.expected);
    }
}

// While a note sounds, another read in three of four blocks, as the estimate at least once and
// otherwise as the second period (a voice entering under the last note's ring; the estimate
// meanwhile reads the old note or its octave), begins at the first of them: stamped two blocks
// before it, four before the block that decides it. Without the vote it waits for the estimate to hold three blocks.
// The old note rings on a while: its readings are the new note's.
TEST(Segment, ANoteReadBesideTheSoundingOneBeginsWhereItFirstShows) {
    const std::vector<stretch> entry = {{3, none},
                                        {12, 64.0},
                                        withalt(2, 64.0, 59.0),
                                        {1, 59.0},
                                        withalt(1, 52.0, 59.0),
                                        withalt(1, 64.0, 59.0)};
    const std::vector<stretch> ringing = {{3, 52.0}, {1, 64.0}, {6, 59.0}, {5, none}};
    std::vector<stretch> script = entry;
    script.push_back({10, 59.0});
    script.push_back({5, none});
    const std::vector<event> expected = {{true, 64, 2, 0}, {false, 64, 14, 0}, {true, 59, 14, 0}, {false, 59, 31, 0}};
    const auto got = segment(script);
    ASSERT_EQ(got, expected);
    EXPECT_EQ(got[2].decided, 18);
    std::vector<stretch> rung = entry;
    rung.insert(rung.end(), ringing.begin(), ringing.end());
    EXPECT_EQ(segment(rung), expected);

    const int16_t votes = seg_voteblocks;
    seg_voteblocks = 0;
    const auto without = segment(script);
    seg_voteblocks = votes;
    ASSERT_EQ(without.size(), 4u);
    EXPECT_EQ(without[2].note, 59);
    EXPECT_EQ(without[2].block, 19);

    struct {
        const char* name;
        std::vector<stretch> script;
    } alone[] = {
        {"a second period alone", {{3, none}, {12, 64.0}, withalt(8, 64.0, 59.0), {5, none}}},
        {"the estimate once, the second period at another note",
         {{3, none}, {12, 64.0}, withalt(2, 64.0, 57.0), {1, 59.0}, {8, 64.0}, {5, none}}},
        {"the sounding note's octave and three periods",
         {{3, none}, {12, 64.0}, withalt(2, 64.0, 52.0), withalt(1, 76.0, 45.0), withalt(2, 64.0, 76.0), {5, none}}},
    };
    for (const auto& r : alone) {
        SCOPED_TRACE(r.name);
        const auto notes = segment(r.script);
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].note, 64);
        EXPECT_EQ(notes[1].note, 64);
    }
}

// A tone with a strong second harmonic repeats at one and a half periods too, a fifth below:
// the second period shows it in every block, and a single estimate there is no new note. Read
// so twice as the estimate, it is one.
TEST(Segment, AFifthBelowTheSoundingNoteWantsTwoEstimates) {
    for (const int estimates : {1, 2}) {
        std::vector<stretch> script = {{3, none}, {12, 71.0}};
        for (int i = 0; i < 4; ++i) script.push_back(withalt(1, i < estimates ? 64.0 : 71.0, 64.0));
        script.push_back(withalt(12, estimates == 2 ? 64.0 : 71.0, 64.0));
        script.push_back({5, none});
        EXPECT_EQ(segment(script).size(), estimates == 1 ? 2u : 4u) << estimates << " estimates";
    }
}

TEST(Segment, ARiseOfTheLevelWithinTheNoteStrikesItAgain) {
    // Struck, decaying by 15 dB, struck again: the second strike at the block of the rise.
    const auto got = segment({{3, none}, {6, 69.0, -10.0}, {4, 69.0, -25.0}, {8, 69.0, -10.0}, {5, none}});
    const std::vector<event> expected = {
        {true, 69, 2, 0}, {false, 69, 12, 0}, {true, 69, 12, 0}, {false, 69, 22, 0}};
    EXPECT_EQ(got, expected);
    // A swell of less than 12 dB is the same note.
    EXPECT_EQ(segment({{3, none}, {6, 69.0, -10.0}, {4, 69.0, -18.0}, {8, 69.0, -10.0}, {5, none}}).size(), 2u);
}

// A struck string's edge (its upper partials) only decays until it is struck again, when it
// comes back within a block or two, though the level may barely rise: a new note, at the block
// of the rise. A note whose edge has wavered (a bow, a breath, an ensemble) or that read an
// octave off is not struck by such a rise.
TEST(Segment, AQuickRiseOfTheEdgeStrikesANoteThatOnlyDecayed) {
    auto struck = [](double wobble, double octave) {
        std::vector<stretch> script = {{3, none}};
        for (int i = 0; i < 12; ++i) script.push_back({1, i == 6 ? 69.0 + octave : 69.0, -10.0, -20.0 - 0.5 * i + (i == 6 ? wobble : 0.0)});
        script.push_back({2, 69.0, -14.0, -34.0});
        script.push_back({10, 69.0, -10.0, -20.0});
        script.push_back({5, none});
        return segment(script);
    };
    const std::vector<event> again = {{true, 69, 2, 0}, {false, 69, 16, 0}, {true, 69, 16, 0}, {false, 69, 28, 0}};
    EXPECT_EQ(struck(0.0, 0.0), again);
    EXPECT_EQ(struck(4.0, 0.0).size(), 2u);
    EXPECT_EQ(struck(0.0, 12.0).size(), 2u);
}

// A note read an octave higher with a new attack (a rise of 12 dB) is that octave, a leap sung
// legato: a new note at the rise. Without the attack the octave is the same note.
TEST(Segment, AStrikeReadAnOctaveHigherIsThatOctave) {
    const std::vector<event> leap = {{true, 57, 2, 0}, {false, 57, 13, 0}, {true, 69, 13, 0}, {false, 69, 22, 0}};
    EXPECT_EQ(segment({{3, none}, {6, 57.0, -10.0}, {4, 57.0, -25.0}, {8, 69.0, -10.0}, {5, none}}), leap);
    EXPECT_EQ(segment({{3, none}, {6, 57.0, -10.0}, {4, 57.0, -14.0}, {8, 69.0, -10.0}, {5, none}}).size(), 2u);
}

// A sung note's level can drop for a single block as its attack settles, its pitch holding:
// such a hole in a young note strikes it again neither by the level nor by the edge. A gap of
// two blocks does, and so does the same hole later in the note.
TEST(Segment, AHoleOfOneBlockInAYoungNoteIsTheSameNote) {
    struct row {
        int before;  // blocks of the note before the hole
        int hole;    // blocks of the hole
        size_t events;
    };
    for (const row& r : {row{5, 1, 2u}, row{5, 2, 4u}, row{12, 1, 4u}}) {
        std::vector<stretch> script = {{3, none}, {2, 69.0, -16.0, -33.0}, {r.before - 2, 69.0, -8.0, -26.0}};
        script.push_back({r.hole, 69.0, -22.0, -36.0});
        script.push_back({10, 69.0, -9.0, -27.0});
        script.push_back({5, none});
        EXPECT_EQ(segment(script).size(), r.events) << r.before << " blocks, a hole of " << r.hole;
    }
}

TEST(Segment, ASlowSwellOrTheBeatingOfAnEnsembleIsTheSameNote) {
    // 15 dB down and up again over 16 blocks, twice: the level of voices a few cents apart.
    std::vector<stretch> script = {{3, none}, {4, 69.0, -10.0}};
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 16; ++i) script.push_back({1, 69.0, -10.0 - 15.0 * std::sin(pi_over(16) * i)});
    script.push_back({5, none});
    EXPECT_EQ(segment(script).size(), 2u);
}

// A performance that sits flat as a whole: its notes are named against its own tuning, so a
// note sung a little flatter than the rest is not named the semitone below.
TEST(Segment, NotesAreNamedAgainstThePerformancesTuning) {
    const auto flat = segment({{3, none}, {100, 59.62}, {3, none}, {20, 61.45}, {5, none}});
    ASSERT_EQ(flat.size(), 4u);
    EXPECT_EQ(flat[0].note, 60);
    EXPECT_EQ(flat[2].note, 62);
    // In tune, the same reading is the semitone below.
    const auto tuned = segment({{3, none}, {100, 60.0}, {3, none}, {20, 61.45}, {5, none}});
    ASSERT_EQ(tuned.size(), 4u);
    EXPECT_EQ(tuned[2].note, 61);
}

TEST(Segment, ANoteFadedFarUnderItsPeakEndsAndItsTailStartsNothing) {
    const auto got = segment({{3, none}, {8, 64.0, -6.0}, {12, 64.0, -30.0}, {3, none}});
    const std::vector<event> expected = {{true, 64, 2, 0}, {false, 64, 12, 0}};
    EXPECT_EQ(got, expected);
}

// Whatever the estimates, events come in time order, every stamp at most four blocks before
// the block that decided it, and a note is never struck while it sounds.
TEST(Segment, EventsInTimeOrderWithinTheLag) {
    std::vector<stretch> script;
    testsupport::lcg random(5);
    auto next = [&random](int n) { return static_cast<int>(random.below(static_cast<uint32_t>(n))); };
    for (int i = 0; i < 400; ++i) {
        const int kind = next(6);
        const double pitch = kind == 0 ? none : 60.0 + next(5) + (next(9) - 4) * 0.1;
        script.push_back(stretch(1 + next(5), pitch, -5.0 - next(30)));
    }
    segment_reset();
    int block = 0;
    int last = 0;
    int sounding = -1;
    int count = 0;
    for (const stretch& s : script) {
        for (int i = 0; i < s.blocks; ++i) {
            ++block;
            segment_block(block, tsegin{s.pitch > 0.0, s.pitch, s.level_db, s.edge_db});
            for (int k = 0; k < nsegevents; ++k) {
                const tsegevent& e = segevents[k];
                ++count;
                EXPECT_GE(e.block, last);
                EXPECT_LE(block - e.block, cseg_maxlag);
                EXPECT_LE(e.block, block);
                last = e.block;
                if (e.on) {
                    EXPECT_EQ(sounding, -1) << "at block " << block;
                    EXPECT_GE(e.velocity, 1);
                    sounding = e.note;
                } else {
                    EXPECT_EQ(sounding, e.note) << "at block " << block;
                    sounding = -1;
                }
            }
        }
    }
    EXPECT_GT(count, 100);
}

TEST(Segment, ANoteOnCarriesTheVelocityOfItsLoudestBlockSoFar) {
    segment_reset();
    for (int b = 1; b <= 3; ++b) segment_block(b, tsegin{true, 60.0, b == 2 ? -21.0 : -30.0});
    ASSERT_EQ(nsegevents, 1);
    EXPECT_EQ(segevents[0].velocity, pitch_velocity(-21.0));
}

}  // namespace
