#include "midi/segment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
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
    double alt = 0.0;         // a second period's pitch (0: none) ...
    double alt_depth = 0.5;   // ... and its dip
    int nov = 0;              // the note the new energy names (0: none), with its lead and share
    double nov_ratio = 0.0;
    double nov_share = 0.0;
    double rest = 0.0;  // what remains beside the sounding note: its pitch (0: none), dip, level
    double rest_depth = 1.0;
    double rest_db = -200.0;
    double clarity = 1.0;      // how clearly it repeats at its period
    double fresh_db = -200.0;  // the level of its newest samples after an onset (none given: none)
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

// A stretch whose new energy names note `n`, `ratio` times the next note's, `share` of it all.
stretch withnov(int b, double p, int n, double ratio, double share) {
    stretch s(b, p);
    s.nov = n;
    s.nov_ratio = ratio;
    s.nov_share = share;
    return s;
}

// A stretch where what remains beside the sounding note repeats at pitch `r`, `db` under the
// sound, its dip 0.1 deep.
stretch withrest(int b, double p, double r, double db) {
    stretch s(b, p);
    s.rest = r;
    s.rest_depth = 0.1;
    s.rest_db = db;
    return s;
}

tsegin reading(const stretch& s) {
    tsegin in{s.pitch > 0.0, s.pitch, s.level_db, s.edge_db, s.alt, s.alt > 0.0 ? s.alt_depth : 1.0};
    in.nov_note = static_cast<uint8_t>(s.nov);
    in.nov_ratio = s.nov_ratio;
    in.nov_share = s.nov_share;
    in.rest = s.rest;
    in.rest_depth = s.rest_depth;
    in.rest_db = s.rest_db;
    in.clarity = s.clarity;
    in.fresh_db = s.fresh_db;
    return in;
}

struct event {
    bool on;
    int note;
    int block;
    int decided;  // the block whose estimate brought it
    int velocity = 0;
    bool operator==(const event& o) const { return on == o.on && note == o.note && block == o.block; }
};

void PrintTo(const event& e, std::ostream* os) {
    *os << (e.on ? "on " : "off ") << e.note << " @" << e.block << " (decided " << e.decided << ")";
}

// Blocks are numbered from 1; the recording ends after the last one. The file's events, or
// with `live` what a live output is sent (each event in the block it is decided in).
std::vector<event> segment(const std::vector<stretch>& script, bool live = false) {
    segment_reset();
    std::vector<event> out;
    int block = 0;
    auto take = [&out, &block, live]() {
        const tsegevent* events = live ? seglive : segevents;
        for (int i = 0; i < (live ? nseglive : nsegevents); ++i) {
            const tsegevent& e = events[i];
            if (live) {
                EXPECT_EQ(e.block, block);
            }
            out.push_back(event{e.on, e.note, e.block, block, e.velocity});
        }
    };
    for (const stretch& s : script) {
        for (int i = 0; i < s.blocks; ++i) {
            ++block;
            segment_block(block, reading(s));
            take();
        }
    }
    ++block;
    segment_flush(block);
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
        {"a held note", {{3, none}, {20, 69.0}, {10, none}}, {{true, 69, 2, 0}, {false, 69, 23, 0}}},
        {"too short to be a note", {{3, none}, {2, 69.0}, {10, none}}, {}},
        {"a drop-out of three unvoiced blocks is bridged",
         {{3, none}, {10, 69.0}, {3, none, -12.0}, {10, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 26, 0}}},
        {"a drop-out of four ends the note",
         {{3, none}, {10, 69.0}, {4, none, -12.0}, {10, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 13, 0}, {true, 69, 16, 0}, {false, 69, 27, 0}}},
        {"a silence of three between two notes of a pitch: struck again",
         {{3, none}, {10, 69.0}, {3, none}, {10, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 15, 0}, {true, 69, 15, 0}, {false, 69, 26, 0}}},
        {"legato change of note",
         {{3, none}, {10, 69.0}, {10, 71.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 12, 0}, {true, 71, 12, 0}, {false, 71, 23, 0}}},
        {"a blip of another pitch is ignored",
         {{3, none}, {10, 69.0}, {2, 74.0}, {10, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 25, 0}}},
        {"vibrato within 60 cents stays one note",
         {{3, none}, {4, 69.0}, {2, 69.45}, {2, 68.55}, {2, 69.45}, {2, 68.55}, {4, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 19, 0}}},
        {"an octave misread with no attack stays the note",
         {{3, none}, {10, 69.0}, {4, 81.0}, {4, 57.0}, {6, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 27, 0}}},
        {"the recording ends while a note sounds", {{3, none}, {10, 60.0}}, {{true, 60, 2, 0}, {false, 60, 14, 0}}},
        {"a reading at three or four times the period stays the note",
         {{3, none}, {10, 69.0}, {3, 69.0 - 19.02}, {3, 69.0 - 24.0}, {6, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 25, 0}}},
        {"a young note that holds an octave lower begins again there",
         {{3, none}, {3, 81.0}, {8, 69.0}, {5, none}},
         {{true, 81, 2, 0}, {false, 81, 5, 0}, {true, 69, 5, 0}, {false, 69, 14, 0}}},
        {"a young note read an octave higher stays",
         {{3, none}, {3, 69.0}, {8, 81.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 14, 0}}},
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
    const std::vector<stretch> entry = {
        {3, none}, {12, 64.0}, withalt(2, 64.0, 59.0), {1, 59.0}, withalt(1, 52.0, 59.0), withalt(1, 64.0, 59.0)};
    const std::vector<stretch> ringing = {{3, 52.0}, {1, 64.0}, {6, 59.0}, {5, none}};
    std::vector<stretch> script = entry;
    script.push_back({10, 59.0});
    script.push_back({5, none});
    const std::vector<event> expected = {{true, 64, 2, 0}, {false, 64, 14, 0}, {true, 59, 14, 0}, {false, 59, 30, 0}};
    const auto got = segment(script);
    ASSERT_EQ(got, expected);
    EXPECT_EQ(got[2].decided, 18);
    std::vector<stretch> rung = entry;
    rung.insert(rung.end(), ringing.begin(), ringing.end());
    EXPECT_EQ(segment(rung), expected);

    segtuning.vote_ms = 0.0;
    const auto without = segment(script);
    segtuning = tsegtuning{};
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

// A stretch of `b` blocks whose new energy names note `n` too weakly to take over (the novelty's
// ratio and share under its tuning's), `p` the estimate (0: none) at `level` dB.
stretch named(int b, double p, int n, double level = -10.0) {
    stretch s(b, p, level);
    s.nov = n;
    s.nov_ratio = 1.2;
    s.nov_share = 0.1;
    return s;
}

// A new note whose own new energy showed before its pitch held (its partials rising under the
// last note's ring, or swelling in out of silence) is written from where that began, the
// trace's lead (two blocks) before the first block of the run that names it, up to its first
// block (the novelty's lead, a block, for a note the novelty took over by), and out of silence
// no earlier than the last block under the level gate; the run may name it, a neighbour or an
// octave. The segmentation counts the note from
// its stamp as ever, so the live output hears the same and the file's velocity comes from the
// same attack.
TEST(Segment, ANewNoteIsWrittenFromWhereItsOwnNewEnergyBegan) {
    const std::vector<event> legato = {{true, 64, 2, 0}, {false, 64, 14, 0}, {true, 71, 14, 0}, {false, 71, 28, 0}};
    const std::vector<event> untraced = {{true, 64, 2, 0}, {false, 64, 17, 0}, {true, 71, 17, 0}, {false, 71, 28, 0}};
    struct row {
        const char* name;
        std::vector<stretch> script;
        std::vector<event> expected;
    } rows[] = {
        {"entering legato, named three blocks before its pitch holds",
         {{3, none}, {12, 64.0}, named(3, 64.0, 71), {10, 71.0}, {5, none}},
         legato},
        {"named as its neighbour and its octave",
         {{3, none}, {12, 64.0}, named(1, 64.0, 70), named(1, 64.0, 59), named(1, 64.0, 72), {10, 71.0}, {5, none}},
         legato},
        {"named a fifth away: no trace", {{3, none}, {12, 64.0}, named(3, 64.0, 78), {10, 71.0}, {5, none}}, untraced},
        {"nothing named: no trace", {{3, none}, {12, 64.0}, {3, 64.0}, {10, 71.0}, {5, none}}, untraced},
        {"a run broken by another note: from after the break",
         {{3, none}, {12, 64.0}, named(1, 64.0, 71), named(1, 64.0, 66), named(1, 64.0, 71), {10, 71.0}, {5, none}},
         {{true, 64, 2, 0}, {false, 64, 16, 0}, {true, 71, 16, 0}, {false, 71, 28, 0}}},
        {"out of silence, named before its pitch reads: from the last silent block",
         {{3, none}, named(4, none, 69, -14.0), {10, 69.0}, {5, none}},
         {{true, 69, 3, 0}, {false, 69, 17, 0}}},
        {"taken over by its new energy, named as its neighbour before: the novelty's lead before that",
         {{3, none}, {10, 64.0}, named(2, 64.0, 72), withnov(5, 64.0, 71, 2.0, 0.3), {10, 71.0}, {5, none}},
         {{true, 64, 2, 0}, {false, 64, 13, 0}, {true, 71, 13, 0}, {false, 71, 30, 0}}},
        {"never before the sounding note's own stamp",
         {{3, none}, named(4, 64.0, 71), {10, 71.0}, {5, none}},
         {{true, 64, 2, 0}, {false, 64, 3, 0}, {true, 71, 3, 0}, {false, 71, 17, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(segment(r.script), r.expected);
        // The live output hears the same, traced or not.
        const auto live = segment(r.script, true);
        segtuning.traceback_ms = 0.0;
        EXPECT_EQ(segment(r.script, true), live);
        segtuning = tsegtuning{};
    }

    // The file's velocity: the loudest of the attack from the untraced stamp, not of the last
    // note's loud blocks the trace reaches back into.
    segment_reset();
    const std::vector<stretch> fading = {{3, none}, {12, 64.0, -5.0}, named(3, 64.0, 71, -5.0), {30, 71.0, -20.0}};
    std::vector<tsegevent> file;
    int block = 0;
    for (const stretch& s : fading)
        for (int i = 0; i < s.blocks; ++i) {
            segment_block(++block, reading(s));
            file.insert(file.end(), segfile, segfile + nsegfile);
        }
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[2].note, 71);
    EXPECT_EQ(file[2].block, 14);
    EXPECT_EQ(file[2].velocity, pitch_velocity(-20.0));
}

// The file's events for a script, the recording ended after its last block.
std::vector<event> filed(const std::vector<stretch>& script) {
    segment_reset();
    std::vector<event> out;
    int block = 0;
    auto take = [&]() {
        for (int i = 0; i < nsegfile; ++i)
            out.push_back(event{segfile[i].on, segfile[i].note, segfile[i].block, block, segfile[i].velocity});
    };
    for (const stretch& s : script)
        for (int i = 0; i < s.blocks; ++i) {
            segment_block(++block, reading(s));
            take();
        }
    segment_flush(++block);
    take();
    return out;
}

// A stretch that repeats at its period this clearly.
stretch clear(int b, double p, double clarity) {
    stretch s(b, p);
    s.clarity = clarity;
    return s;
}

// A young note whose note-on the file still holds (its attack not yet in), ended by the note a
// twelfth or two octaves above it (or an octave, below), was that note's attack read at three or four periods: the
// file writes the new note alone, from the young one's stamp. The decisions and an older note
// are as they were, and so is a note another interval below.
TEST(Segment, AYoungNoteReadAtThreeOrFourPeriodsIsTheNoteItWasReadFor) {
    struct row {
        const char* name;
        std::vector<stretch> script;
        std::vector<event> expected;
    } rows[] = {
        {"a twelfth below", {{3, none}, {4, 61.0}, {10, 80.0}, {5, none}}, {{true, 80, 2, 0}, {false, 80, 17, 0}}},
        {"two octaves below", {{3, none}, {4, 56.0}, {10, 80.0}, {5, none}}, {{true, 80, 2, 0}, {false, 80, 17, 0}}},
        {"a fifth below: another note",
         {{3, none}, {4, 73.0}, {10, 80.0}, {5, none}},
         {{true, 73, 2, 0}, {false, 73, 6, 0}, {true, 80, 6, 0}, {false, 80, 17, 0}}},
        // In legato the ring and the entry together read an octave low; a reed's weak
        // fundamental reads the octave above less clearly than the note's entry did.
        {"an octave below, the octave repeating more clearly",
         {{3, none}, clear(3, 69.0, 0.85), clear(8, 81.0, 0.98), {5, none}},
         {{true, 81, 2, 0}, {false, 81, 14, 0}}},
        {"an octave below, the octave repeating less clearly",
         {{3, none}, clear(3, 69.0, 0.95), clear(8, 81.0, 0.85), {5, none}},
         {{true, 69, 2, 0}, {false, 69, 14, 0}}},
        {"an octave below, the octave read once the note settled",
         {{3, none}, clear(9, 69.0, 0.85), clear(8, 81.0, 0.98), {5, none}},
         {{true, 69, 2, 0}, {false, 69, 20, 0}}},
        {"a twelfth below, already written",
         {{3, none}, {12, 61.0}, {10, 80.0}, {5, none}},
         {{true, 61, 2, 0}, {false, 61, 14, 0}, {true, 80, 14, 0}, {false, 80, 25, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(filed(r.script), r.expected);
    }
    const std::vector<event> decided = {{true, 61, 2, 0}, {false, 61, 6, 0}, {true, 80, 6, 0}, {false, 80, 17, 0}};
    EXPECT_EQ(segment(rows[0].script), decided);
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
    const std::vector<event> expected = {{true, 69, 2, 0}, {false, 69, 12, 0}, {true, 69, 12, 0}, {false, 69, 21, 0}};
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
        for (int i = 0; i < 12; ++i)
            script.push_back({1, i == 6 ? 69.0 + octave : 69.0, -10.0, -20.0 - 0.5 * i + (i == 6 ? wobble : 0.0)});
        script.push_back({2, 69.0, -14.0, -34.0});
        script.push_back({10, 69.0, -10.0, -20.0});
        script.push_back({5, none});
        return segment(script);
    };
    const std::vector<event> again = {{true, 69, 2, 0}, {false, 69, 16, 0}, {true, 69, 16, 0}, {false, 69, 27, 0}};
    EXPECT_EQ(struck(0.0, 0.0), again);
    EXPECT_EQ(struck(4.0, 0.0).size(), 2u);
    EXPECT_EQ(struck(0.0, 12.0).size(), 2u);
}

// A steady tone (a whistle, nearly a sine) keeps its colour: its edge follows its level at the
// same distance, and its flutter dips both alike. Such a dip is the same note unless the level
// itself rises out of a dip deeper than a flutter's (18 dB here) to strike it; a string's edge,
// fading faster than its level, strikes it.
std::vector<stretch> colourscript(double edgefall, double diplevel, double dipedge) {
    std::vector<stretch> script = {{3, none}};
    for (int i = 0; i < 12; ++i) script.push_back({1, 69.0, -10.0 - 0.5 * i, -20.0 - edgefall * i});
    script.push_back({2, 69.0, diplevel, dipedge});
    script.push_back({10, 69.0, -10.0, -20.0});
    script.push_back({5, none});
    return script;
}

TEST(Segment, AnEdgeThatKeepsItsDistanceUnderTheLevelStrikesNothing) {
    struct row {
        const char* what;
        double edgefall;  // dB a block, the level falling 0.5
        double diplevel, dipedge;
        size_t events;
    } rows[] = {
        {"steady colour, a flutter's dip", 0.5, -21.0, -31.0, 2u},
        {"steady colour, the level struck", 0.5, -28.0, -38.0, 4u},
        {"the edge fading faster", 0.6, -21.0, -31.0, 4u},
        {"a string's edge fading, its level held", 1.0, -14.0, -34.0, 4u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(segment(colourscript(r.edgefall, r.diplevel, r.dipedge)).size(), r.events);
    }
}

// A guitar's string plucked again soon: its edge has decayed some 4 dB since the note was
// decided, under the 5 dB the strike's dip asks, and a block's dip later rises 8 dB to over the
// note's loudest. A new note, where the note is past its attack (its decision more than the
// settling time back) and its edge only decayed (never rose by more than a steady note's 2 dB
// since); a rise that stays under the loudest strikes nothing. A short note plucked again may
// have decayed less (`decay`, its dip no deeper than where the decay left it): an edge half a
// steady note's wobble (1 dB) under its loudest has decayed, one nearer it may still be its
// attack's.
std::vector<stretch> repluckscript(int blocks, double bump, double riseto, double decay = 4.0, bool dipped = true) {
    std::vector<stretch> script = {{3, none}};
    double edge = -20.0;
    for (int i = 0; i < blocks; ++i) {
        edge += i >= 5 && i < 8 ? bump / 3.0 : -decay / blocks;
        script.push_back({1, 52.0, -10.0 - 0.2 * i, edge});
    }
    script.push_back({1, 52.0, -10.0 - 0.2 * blocks, dipped ? -25.0 + bump : edge});
    script.push_back({2, 52.0, -8.0, riseto});
    script.push_back({10, 52.0, -9.0, riseto - 1.0});
    script.push_back({5, none});
    return script;
}

TEST(Segment, AStringPluckedAgainSoonStrikesANewNote) {
    struct row {
        const char* what;
        int blocks;     // of the note before its dip
        double bump;    // dB its edge rose slowly on the way
        double riseto;  // the edge after the dip
        size_t events;
        double decay = 4.0;  // dB its edge decayed before the dip
        bool dipped = true;  // the edge dipping 5 dB under its loudest (else from where it decayed to)
    } rows[] = {
        {"plucked again, the edge over its loudest", 16, 0.0, -17.0, 4u},
        {"the rise staying under the loudest", 16, 0.0, -19.5, 2u},
        {"plucked again within the settling time of its decision", 8, 0.0, -17.0, 2u},
        {"an edge that rose 3 dB on the way", 16, 3.0, -14.0, 2u},
        {"plucked again, its edge only 2 dB down", 16, 0.0, -16.0, 4u, 2.0, false},
        {"an edge 0.5 dB down, rising 5.5 dB", 16, 0.0, -15.0, 2u, 0.5, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(segment(repluckscript(r.blocks, r.bump, r.riseto, r.decay, r.dipped)).size(), r.events);
    }
}

// A whistle flutters: its level dips 13 dB for two blocks and comes back, its edge following
// its level exactly (its colour held), which rises by the level's re-attack (12 dB) and is no
// strike. Played again, its sound dips further (18 dB here): a new note; so is the flutter of
// a tone whose colour moves (its edge alternating a dB about the level's), and a rise that
// leaps 5 dB over where the dip began.
std::vector<stretch> flutterscript(double depth, double colourwobble, double leap = 0.0) {
    std::vector<stretch> script = {{3, none}};
    auto block = [&](double level, int i) { return stretch(1, 79.0, level, level - 10.0 - (i % 2) * colourwobble); };
    for (int i = 0; i < 16; ++i) script.push_back(block(-4.0, i));
    script.push_back(block(-4.0 - depth / 2.0, 0));
    script.push_back(block(-4.0 - depth, 1));
    script.push_back(block(-8.0 + leap, 0));
    for (int i = 0; i < 12; ++i) script.push_back(block(-4.0 + leap, i + 1));
    script.push_back({5, none});
    return script;
}

TEST(Segment, AWhistlesFlutterIsNoStrikeItsRearticulationIs) {
    struct row {
        const char* what;
        double depth;
        double colourwobble;
        size_t events;
        double leap = 0.0;
    } rows[] = {
        {"a flutter of 13 dB, the colour held", 13.0, 0.0, 2u},
        {"a flutter of 15 dB, the colour held", 15.0, 0.0, 2u},
        {"a dip of 18 dB, the colour held", 18.0, 0.0, 4u},
        {"a dip of 13 dB, the colour moving", 13.0, 1.0, 4u},
        {"a dip of 13 dB, rising 5 dB over where it began", 13.0, 0.0, 4u, 5.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(segment(flutterscript(r.depth, r.colourwobble, r.leap)).size(), r.events);
    }
}

// A synthesiser's lead held with a tremolo (its level and edge wavering 2 to 3 dB from block to
// block, so no string's rule applies), released over a few blocks and played again at once: the
// level sinks 9 dB into a dip over 8 blocks (slower than a let-go), its edge with it, and the
// new attack bursts out of it in one block, 8 dB in level and 7 in edge, under the level's
// re-attack (12 dB). A new note; not so a
// smaller burst, a dip too shallow for a release (a tremolo's trough), a dip the edge held
// through (a beat), nor an ensemble's (a choir's voices enter and swell one by one).
struct burstshape {
    double burst = 8.0;     // the level's rise in the burst's block
    double sink = 9.0;      // how far the level sinks into the dip
    bool edgeheld = false;  // the edge holding while the level sinks
    double clarity = 1.0;   // how clearly it repeats (an ensemble's voices beat: under 0.97)
};

std::vector<stretch> burstscript(const burstshape& g) {
    std::vector<stretch> script = {{3, none}};
    for (int i = 0; i < 20; ++i) script.push_back({1, 77.0, -10.0 - 2.0 * (i % 2), -20.0 - 3.0 * (i % 2)});
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        const double fall = g.sink * i / steps;
        script.push_back({1, 77.0, -10.0 - fall, g.edgeheld ? -20.0 : -20.0 - fall});
    }
    const double bottom = -10.0 - g.sink;
    const double edge = g.edgeheld ? -20.0 : -20.0 - g.sink;
    script.push_back({1, 77.0, bottom + g.burst, edge + 7.0});
    for (double level = bottom + g.burst + 1.0; level < -10.0; level += 1.0)
        script.push_back({1, 77.0, level, edge + 7.0});
    for (int i = 0; i < 10; ++i) script.push_back({1, 77.0, -10.0 - 2.0 * (i % 2), -20.0 - 3.0 * (i % 2)});
    for (stretch& b : script) b.clarity = g.clarity;
    script.push_back({5, none});
    return script;
}

TEST(Segment, ALeadPlayedAgainOutOfItsReleaseBurstsIntoANewNote) {
    struct row {
        const char* what;
        burstshape shape;
        size_t events;
    } rows[] = {
        {"released and played again", {}, 4u},
        {"a burst of 5 dB", {5.0}, 2u},
        {"a dip of 5 dB", {8.0, 5.0}, 2u},
        {"the edge held through the dip", {8.0, 9.0, true}, 2u},
        {"an ensemble's voices beating", {8.0, 9.0, false, 0.9}, 2u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(segment(burstscript(r.shape)).size(), r.events);
    }
}

// A bow changed, a breath tongued: a held note's level falls at once into a dip, the new
// attack growing back more slowly than the level's re-attack needs (1 dB a block here). How
// the script varies it: the fall's blocks, the colour's spread (0: a steady tone's, held
// throughout), the rise out of the dip, the wobble of the level before the fall, an edge heard.
struct gapshape {
    int fall = 1;          // blocks from the held level down to the dip's bottom, less one
    double spread = 0.8;   // the colour's alternation while held, dB
    double riseto = -6.0;  // the level the rise out of the dip comes back to
    double wobble = 0.0;   // the held level's alternation, dB
    bool heard = true;     // an edge heard
    bool octave = false;   // one held block read an octave up
};

std::vector<stretch> gapscript(const gapshape& g) {
    auto block = [&](double pitch, double level, double colour) {
        return stretch(1, pitch, level, g.heard ? level - (g.spread > 0.0 ? colour : 6.0) : -200.0);
    };
    std::vector<stretch> script = {{3, none}};
    for (int i = 0; i < 12; ++i)
        script.push_back(block(g.octave && i == 8 ? 74.0 : 62.0, -6.0 - (i % 2) * g.wobble, 6.0 + (i % 2) * g.spread));
    for (int i = 1; i <= g.fall; ++i)
        script.push_back(block(62.0, -6.0 - 11.0 * i / (g.fall + 1) - (g.fall == 1), 6.0));
    script.push_back(block(none, -17.0, 1.0));
    for (double level = -13.0; level < g.riseto; level += 1.0) script.push_back(block(62.0, level, 5.0));
    for (int i = 0; i < 10; ++i) script.push_back(block(62.0, g.riseto, 6.0));
    script.push_back({5, none});
    return script;
}

TEST(Segment, ALevelThatFallsAtOnceAndGrowsBackStrikesTheNoteAgain) {
    const std::vector<event> struck = {{true, 62, 2, 0}, {false, 62, 16, 0}, {true, 62, 16, 0}, {false, 62, 34, 0}};
    EXPECT_EQ(segment(gapscript({})), struck);
    gapshape misread;
    misread.octave = true;
    EXPECT_EQ(segment(gapscript(misread)), struck) << "a note read an octave off once";
    struct row {
        const char* what;
        gapshape shape;
    } rows[] = {
        {"the fall spread over three blocks", {2}},         {"a steady tone's flutter, its colour held", {1, 0.0}},
        {"a rise of 3 dB out of the dip", {1, 0.8, -14.0}}, {"a level wavering before the fall", {1, 0.8, -6.0, 3.0}},
        {"no edge heard", {1, 0.8, -6.0, 0.0, false}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(segment(gapscript(r.shape)).size(), 2u);
    }
}

// Two oscillators a little apart beat: the level sinks over some blocks while the edge holds,
// cancels for a block or two and comes back 12 dB and more to where it sank from, the edge
// with it. No strike, by the level's re-attack nor by the edge's; the same dip with the edge
// sinking with the level is one, and so is a rise that leaps far over where the level sank
// from (a piano's release before the hammer falls again), and the beat when beats are not
// told apart.
std::vector<stretch> beatscript(double edgeshare, double leap = 0.0) {
    std::vector<stretch> script = {{3, none}};
    for (int i = 0; i < 12; ++i) script.push_back({1, 64.0, -9.0, -16.0 - (i % 2) * 0.5});
    for (const double level : {-10.0, -11.5, -13.5, -16.0})
        script.push_back({1, 64.0, level, -16.0 + edgeshare * (level + 9.0)});
    script.push_back({2, 64.0, -22.0, -23.5});
    for (const double level : {-16.8, -13.0, -10.0}) script.push_back({1, 64.0, level + leap, level + leap - 3.0});
    script.push_back({10, 64.0, -9.0, -16.0});
    script.push_back({5, none});
    return script;
}

TEST(Segment, ADipABeatSankIntoStrikesNothing) {
    struct row {
        const char* what;
        double edgeshare;  // how far the edge sinks with the level
        double reattack_db, strike_db, beat_db;
        size_t events;
        double leap = 0.0;  // dB the rise out of the dip leaps further
    } rows[] = {
        {"a beat", 0.1, 12.0, 5.0, 3.0, 2u},
        {"the edge sinking by a third of the level", 0.34, 12.0, 5.0, 3.0, 4u},
        {"a rise leaping past where the level sank from", 0.1, 12.0, 5.0, 3.0, 4u, 9.0},
        {"a beat, the level's re-attack alone", 0.1, 12.0, 0.0, 3.0, 2u},
        {"a beat, the edge's strike alone", 0.1, 60.0, 5.0, 3.0, 2u},
        {"the edge sinking with the level", 1.0, 12.0, 5.0, 3.0, 4u},
        {"a beat, the level's re-attack alone, beats not told", 0.1, 12.0, 0.0, 0.0, 4u},
        {"a beat, the edge's strike alone, beats not told", 0.1, 60.0, 5.0, 0.0, 4u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        segtuning.reattack_db = r.reattack_db;
        segtuning.strike_db = r.strike_db;
        segtuning.beat_db = r.beat_db;
        EXPECT_EQ(segment(beatscript(r.edgeshare, r.leap)).size(), r.events);
        segtuning = tsegtuning{};
    }
}

// A slow beat (a lead's two oscillators a fraction of a hertz apart) sinks for longer than
// the let-go time, 1.6 dB a block over eight blocks, its edge holding (falling a twentieth as
// far), then following faster (a third) in the last two blocks and all the way in its last
// fall into the dip (where the fundamental cancels), and comes back 2 to 3 dB a block: a
// let-go span there starts mid-sink, and its own blocks no longer fall as a beat's do, while
// the sink from its top still does. It is the beat, not a release: the note sounds on through
// the dip. The same sink with the edge following the level is let go, and the rise after it
// is a new note; so is the beat's where beats are not told apart.
std::vector<stretch> slowbeatscript(double edgeshare) {
    std::vector<stretch> script = {{3, none}};
    for (int i = 0; i < 20; ++i) script.push_back({1, 64.0, -4.0 - (i % 2) * 0.5, -15.0});
    double edge = -15.0;
    for (int i = 1; i <= 8; ++i) {
        edge -= 1.6 * (i > 6 ? std::max(edgeshare, 0.35) : edgeshare);
        script.push_back({1, 64.0, -4.0 - 1.6 * i, edge});
    }
    edge -= 6.0;
    script.push_back({1, 64.0, -22.0, edge});
    script.push_back({1, 64.0, -22.5, edge});
    for (const double level : {-19.0, -16.0, -13.5, -11.5, -9.5, -7.5, -6.0, -5.0}) {
        edge = std::min(-15.0, edge + 2.0);
        script.push_back({1, 64.0, level, edge});
    }
    script.push_back({10, 64.0, -4.0, -15.0});
    script.push_back({5, none});
    return script;
}

TEST(Segment, ASlowBeatSinkingPastTheLetGoTimeSoundsOn) {
    struct row {
        const char* what;
        double edgeshare;  // how far the edge sinks with the level
        double beat_db;
        size_t events;
    } rows[] = {
        {"a slow beat", 0.05, 3.0, 2u},
        {"the edge sinking with the level", 1.0, 3.0, 4u},
        {"a slow beat, beats not told", 0.05, 0.0, 4u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        segtuning.beat_db = r.beat_db;
        EXPECT_EQ(segment(slowbeatscript(r.edgeshare)).size(), r.events);
        segtuning = tsegtuning{};
    }
}

// A beat's dip and rise are no part of the edge's decay: after it, the edge of the beating
// tone dipping 12 dB and coming back at once, the level barely moving, strikes the note again
// (a square lead played again) as it would have before the beat.
TEST(Segment, AfterABeatTheEdgeStrikesAgain) {
    std::vector<stretch> script = beatscript(0.1);
    script.pop_back();
    script.push_back({2, 64.0, -10.0, -28.0});
    script.push_back({10, 64.0, -9.0, -16.0});
    script.push_back({5, none});
    const auto got = segment(script);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].block, 35);
}

// A note read an octave higher with a new attack (a rise of 12 dB) is that octave, a leap sung
// legato: a new note at the rise. Without the attack the octave is the same note.
TEST(Segment, AStrikeReadAnOctaveHigherIsThatOctave) {
    const std::vector<event> leap = {{true, 57, 2, 0}, {false, 57, 13, 0}, {true, 69, 13, 0}, {false, 69, 21, 0}};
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

// A slow attack (a horn's or a bow's level swelling by the expression) still rises when its note
// is decided, by a re-attack's 12 dB within the rise's four blocks after: one note, in the
// decisions and in what a live output is sent. A rise out of a dip under the attack's loudest
// block, or one whose edge bursts over the level, or a rise broken by a fall, strikes it again.
// Each row moves one condition across its limit: a dip of 5 dB under the loudest before is none,
// one of 7 is; an edge rising 2 dB more than the level is the swell's, 4 dB a strike's; a fall
// of 1.5 dB within the rise is a steady growth's wobble, one of 3 breaks it.
TEST(Segment, ASlowAttackSwellingAfterItsDecisionIsOneNote) {
    struct tcase {
        const char* name;
        std::vector<double> levels;  // a block each from block 4, then held at the last
        int burstat;                 // the block whose edge rises `burst` dB more than its level
        double burst;
        int notes;  // the note-ons decided
    };
    const std::vector<double> swell = {-40, -37, -34, -31, -28, -25, -22, -19, -16, -13, -10};
    auto dip = [](double d) {
        return std::vector<double>{-40, -28, -22, -22 - d, -18 - d, -14 - d, -10 - d, -6 - d, -4, -4};
    };
    const tcase cases[] = {
        {"swell", swell, 0, 0.0, 1},
        {"dip of 5 dB", dip(5.0), 0, 0.0, 1},
        {"dip of 7 dB", dip(7.0), 0, 0.0, 2},
        {"edge 2 dB over", swell, 10, 2.0, 1},
        {"edge 4 dB over", swell, 10, 4.0, 2},
        {"fall of 1.5 dB", {-40, -37, -34, -30, -31.5, -26, -22, -18, -14, -10}, 0, 0.0, 1},
        {"fall of 3 dB", {-40, -37, -34, -30, -33, -26, -22, -18, -14, -10}, 0, 0.0, 2},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<stretch> script = {{3, none}};
        int block = 3;
        for (const double l : c.levels) {
            ++block;
            script.push_back(stretch(1, 69.0, l, l - 14.0 + (block == c.burstat ? c.burst : 0.0)));
        }
        script.push_back(stretch(12, 69.0, c.levels.back(), c.levels.back() - 14.0));
        script.push_back({5, none});
        for (const bool live : {false, true}) {
            SCOPED_TRACE(live ? "live" : "decisions");
            int ons = 0;
            for (const event& e : segment(script, live)) ons += e.on && e.note == 69;
            EXPECT_EQ(ons, c.notes);
        }
    }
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

// Three notes over a mains hum `hz` (its family read at the level of the gaps, 18 dB under the
// notes): the first gap reads the hum in runs too short for a note, the second holds it,
// wandering across the two notes its pitch lies between, and the third holds it after a loud
// note at the hum's own pitch. Unvoiced blocks lie at the hum's level too.
std::vector<stretch> humscript(double hz) {
    const double p = 69.0 + 12.0 * std::log2(hz / 440.0);
    std::vector<stretch> s = {{3, none, -28.0}, {20, 69.0, -10.0}};
    for (int i = 0; i < 32; ++i) {
        s.push_back({2, i % 2 ? p + 12.0 : p, -28.0 + 0.3 * (i % 3)});
        s.push_back({1, none, -28.0});
    }
    s.push_back({20, 72.0, -10.0});
    s.push_back({15, p - 0.1, -28.5});
    s.push_back({15, p + 0.1, -27.5});
    s.push_back({20, std::round(p), -12.0});
    s.push_back({30, p + 12.0, -28.0});
    s.push_back({3, none, -28.0});
    return s;
}

// A steady background at the take's quietest level (a mains hum of 50 or 60 Hz and its
// harmonics) starts no note in the gaps, once it has been heard there; a loud note at its
// pitch still is one.
TEST(Segment, AHumInTheGapsStartsNoNote) {
    for (double hz : {50.0, 60.0}) {
        SCOPED_TRACE(hz);
        const int hum = static_cast<int>(std::lround(69.0 + 12.0 * std::log2(hz / 440.0)));
        const auto got = segment(humscript(hz));
        const std::vector<event> expected = {{true, 69, 2, 0},    {false, 69, 23, 0},  {true, 72, 118, 0},
                                             {false, 72, 139, 0}, {true, hum, 168, 0}, {false, hum, 189, 0}};
        EXPECT_EQ(got, expected);
        // Without the background's margin, the hum in the second gap is a note.
        segtuning.hum_db = 0.0;
        const auto heard = segment(humscript(hz));
        segtuning = tsegtuning{};
        EXPECT_NE(heard, got);
        ASSERT_GT(heard.size(), 4u);
        EXPECT_TRUE(heard[4].on);
        EXPECT_EQ(heard[4].block, 138);
        EXPECT_LE(std::abs(heard[4].note - hum), 1);
    }
}

TEST(Segment, ANoteFadedFarUnderItsPeakEndsAndItsTailStartsNothing) {
    const auto got = segment({{3, none}, {8, 64.0, -6.0}, {12, 64.0, -30.0}, {3, none}});
    const std::vector<event> expected = {{true, 64, 2, 0}, {false, 64, 11, 0}};
    EXPECT_EQ(got, expected);
}

// Whatever the estimates, events come in time order, every stamp at most the lag before the
// block that decided it (new energy named now and then traces some back), and a note is never
// struck while it sounds.
TEST(Segment, EventsInTimeOrderWithinTheLag) {
    std::vector<stretch> script;
    testsupport::lcg random(5);
    testsupport::lcg naming(7);
    auto next = [&random](int n) { return static_cast<int>(random.below(static_cast<uint32_t>(n))); };
    for (int i = 0; i < 400; ++i) {
        const int kind = next(6);
        const double pitch = kind == 0 ? none : 60.0 + next(5) + (next(9) - 4) * 0.1;
        script.push_back(stretch(1 + next(5), pitch, -5.0 - next(30)));
        if (naming.below(3) == 0)
            script.back() =
                named(script.back().blocks, pitch, 60 + static_cast<int>(naming.below(5)), script.back().level_db);
    }
    // The decisions, and the file's events: in time order too, one note-off to a note-on, none
    // later than the decision's lag and the attack.
    struct tstream {
        int lag;
        int last = 0;
        int sounding = -1;
        int count = 0;
        void take(const tsegevent* events, int n, int at) {
            for (int k = 0; k < n; ++k) {
                const tsegevent& e = events[k];
                ++count;
                EXPECT_GE(e.block, last);
                EXPECT_LE(at - e.block, lag);
                EXPECT_LE(e.block, at);
                last = e.block;
                if (e.on) {
                    EXPECT_EQ(sounding, -1) << "at block " << at;
                    EXPECT_GE(e.velocity, 1);
                    sounding = e.note;
                } else {
                    EXPECT_EQ(sounding, e.note) << "at block " << at;
                    sounding = -1;
                }
            }
        }
    };
    segment_reset();
    tstream decisions{segment_maxlag()};
    tstream file{segment_maxlag() + segment_attack() - 1};
    int block = 0;
    for (const stretch& s : script) {
        for (int i = 0; i < s.blocks; ++i) {
            ++block;
            segment_block(block, tsegin{s.pitch > 0.0, s.pitch, s.level_db, s.edge_db});
            decisions.take(segevents, nsegevents, block);
            file.take(segfile, nsegfile, block);
        }
    }
    const int count = decisions.count;
    const bool sounding = decisions.sounding >= 0;
    segment_flush(block + 1);
    file.take(segfile, nsegfile, block + 1);
    EXPECT_EQ(file.sounding, -1);
    EXPECT_EQ(file.count, count + (sounding ? 1 : 0));
    EXPECT_GT(count, 100);
}

// The level of two blocks, the mean of their power.
double meanpower(double a, double b) {
    return 10.0 * std::log10((std::pow(10.0, a / 10.0) + std::pow(10.0, b / 10.0)) / 2.0);
}

// The file's note-on waits for the note's attack, 190 ms (12 blocks) from the block the note
// began in, and takes the level of its two loudest blocks, though the decision came before: not
// the lead's blocks before its rise (the note before's tail), nor those from the stamp of the
// next note or of its own end on (a note that ends sooner takes those of its own blocks heard).
TEST(Segment, TheFilesVelocityIsThatOfTheAttacksLoudestBlocks) {
    struct tblock {
        double pitch;
        double level;
    };
    struct tcase {
        const char* name;
        std::vector<tblock> blocks;  // a block each, from block 1
        bool flush;                  // the recording ends after the last
        uint8_t note;                // the note whose file note-on is looked at
        int32_t stamp;               // its stamp
        int onat;                    // the block it comes out in
        double loudest, next;        // the two loudest blocks of its attack
    };
    auto steady = [](std::vector<double> levels, double pitch = 60.0) {
        std::vector<tblock> out;
        for (const double l : levels) out.push_back({pitch, l});
        return out;
    };
    auto join = [](std::vector<tblock> a, const std::vector<tblock>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<double> thirty(20, -30.0);
    const int attack = segment_attack();
    ASSERT_EQ(segment_maxlag(), 4 + 8);  // the lag, and the trace's further 128 ms
    ASSERT_EQ(attack, 2 + 12 + 4);
    const tcase cases[] = {
        {"loudest after the decision",
         steady({-30, -28, -26, -24, -22, -20, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24}), false, 60, 1,
         16, -20, -22},
        {"loudest before the decision",
         steady({-30, -12, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30}), false, 60, 1, 16,
         -12, -30},
        {"the last block of the attack and the first after it",
         steady({-30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -27, -25, -25, -25, -25}), false, 60, 1, 16,
         -27, -30},
        {"ended within the attack", steady({-30, -30, -30, -15}), true, 60, 1, 5, -15, -30},
        {"a soft note after a loud one, legato: the lead's blocks are the loud one's",
         join(steady({-10, -10, -10, -10, -10, -10, -10, -10}, 67.0), steady(thirty)), false, 60, 7, 24, -30, -30},
        {"a loud note after a soft one, legato, within the attack",
         join(steady({-30, -30, -30, -30, -30, -30, -30, -30}), steady({-10, -10, -10, -10, -10, -10, -10, -10}, 64.0)),
         false, 60, 1, 11, -30, -30},
        {"struck, its pitch read three blocks later: from its stamp, within the strike's decay",
         join(steady({-200, -200, -10, -13, -16}, 0.0),
              steady({-19, -22, -24, -26, -28, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30})),
         false, 60, 4, 19, -13, -16},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        segment_reset();
        int onat = -1;
        uint8_t velocity = 0;
        int32_t stamp = -1;
        int block = 0;
        auto take = [&](int at) {
            for (int k = 0; k < nsegfile; ++k) {
                if (!segfile[k].on || segfile[k].note != c.note) continue;
                EXPECT_EQ(onat, -1);
                onat = at;
                velocity = segfile[k].velocity;
                stamp = segfile[k].block;
            }
        };
        for (const tblock& b : c.blocks) {
            ++block;
            segment_block(block, tsegin{b.pitch > 0.0, b.pitch, b.level});
            take(block);
        }
        if (c.flush) {
            segment_flush(block + 1);
            take(block + 1);
        }
        EXPECT_EQ(stamp, c.stamp);
        EXPECT_EQ(onat, c.onat);
        EXPECT_EQ(velocity, pitch_velocity(meanpower(c.loudest, c.next)));
    }
}

// The file's velocity hears the attack's brightness beside its level: 0.3 dB more level for each
// dB its edge stands above a pure tone's at its note by more than 7 dB (a sine's edge is its
// level and 20 log10(2 sin(pi f / rate))), at any note and card rate; an attack without an edge
// heard is its level alone.
TEST(Segment, TheFilesVelocityHearsTheAttacksBrightness) {
    struct tcase {
        const char* name;
        double rate;    // the card's sample rate
        double pitch;   // the note
        double bright;  // its edge above a pure tone's, dB (none: no edge heard)
        double heard;   // the level its velocity is that of
    };
    const double none = -1000.0;
    const tcase cases[] = {
        {"as bright as the mapping's reference", cseg_default_rate, 69.0, 7.0, -20.0},
        {"brighter", cseg_default_rate, 69.0, 17.0, -17.0},
        {"duller", cseg_default_rate, 69.0, -3.0, -23.0},
        {"a sine", cseg_default_rate, 69.0, 0.0, -22.1},
        {"higher, at another rate", 22050.0, 81.0, 27.0, -14.0},
        {"lower, at another rate", 11025.0, 45.0, 17.0, -17.0},
        {"no edge heard", cseg_default_rate, 69.0, none, -20.0},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        segment_rate(c.rate);
        segment_reset();
        const double f0 = 440.0 * std::pow(2.0, (c.pitch - 69.0) / 12.0);
        const double edge = c.bright == none
                                ? -200.0
                                : -20.0 + c.bright + 20.0 * std::log10(2.0 * std::sin(std::numbers::pi * f0 / c.rate));
        int ons = 0;
        uint8_t velocity = 0;
        for (int block = 1; block <= 30; ++block) {
            segment_block(block, tsegin{true, c.pitch, -20.0, edge});
            for (int k = 0; k < nsegfile; ++k) {
                if (!segfile[k].on) continue;
                ++ons;
                velocity = segfile[k].velocity;
            }
        }
        EXPECT_EQ(ons, 1);
        EXPECT_EQ(velocity, pitch_velocity(c.heard));
        EXPECT_NE(pitch_velocity(c.heard + 0.5), pitch_velocity(c.heard - 0.5));
    }
    segment_rate(cseg_default_rate);
    segment_reset();
}

// Where the blocks looked back on are fewer than the attack's, the file's note-on comes out as
// its first block is about to leave them, with the level of the loudest blocks heard.
TEST(Segment, AShortHistoryWritesTheNoteOnBeforeItsAttackIsLost) {
    segtuning = tsegtuning{};
    segtuning.history_ms = 100.0;
    segment_reset();
    int onat = -1;
    uint8_t velocity = 0;
    for (int block = 1; block <= 20; ++block) {
        segment_block(block, tsegin{true, 60.0, block == 2 ? -12.0 : -30.0});
        for (int k = 0; k < nsegfile; ++k) {
            if (!segfile[k].on) continue;
            EXPECT_EQ(onat, -1);
            onat = block;
            velocity = segfile[k].velocity;
        }
    }
    segtuning = tsegtuning{};
    EXPECT_EQ(onat, 6);
    EXPECT_EQ(velocity, pitch_velocity(meanpower(-12.0, -30.0)));
}

TEST(Segment, ANoteOnCarriesTheVelocityOfItsLoudestBlockSoFar) {
    segment_reset();
    for (int b = 1; b <= 3; ++b) segment_block(b, tsegin{true, 60.0, b == 2 ? -21.0 : -30.0});
    ASSERT_EQ(nsegevents, 1);
    EXPECT_EQ(segevents[0].velocity, pitch_velocity(-21.0));
}

// The decision's velocity (the live port's) leaves out the lead's blocks before a legato note's
// first block: they still hold the louder note before.
TEST(Segment, TheDecisionsVelocityLeavesOutTheNoteBefore) {
    segment_reset();
    int ons = 0;
    for (int block = 1; block <= 16; ++block) {
        segment_block(block, block <= 8 ? tsegin{true, 67.0, -10.0} : tsegin{true, 60.0, -30.0});
        for (int k = 0; k < nsegevents; ++k) {
            if (!segevents[k].on || segevents[k].note != 60) continue;
            ++ons;
            EXPECT_EQ(segevents[k].velocity, pitch_velocity(-30.0));
        }
    }
    EXPECT_EQ(ons, 1);
}

// Every event with the block that decided it and its velocity: a change of tuning may move a
// decision alone, or the level a note is measured from.
std::vector<std::array<int, 5>> decisions(const std::vector<stretch>& script) {
    std::vector<std::array<int, 5>> out;
    for (const event& e : segment(script)) out.push_back({e.on ? 1 : 0, e.note, e.block, e.decided, e.velocity});
    return out;
}

// A stretch of `b` blocks of note `p` whose level and edge go from `from` to `to` dB (the edge
// `edge` dB under the level).
// A block at each level, at pitch p.
std::vector<stretch> levels(double p, std::initializer_list<double> dbs) {
    std::vector<stretch> out;
    for (const double db : dbs) out.push_back(stretch(1, p, db));
    return out;
}

std::vector<stretch> ramp(int b, double p, double from, double to, double edge = -200.0) {
    std::vector<stretch> out;
    for (int i = 0; i < b; ++i) {
        const double level = b > 1 ? from + (to - from) * i / (b - 1) : from;
        out.push_back(stretch(1, p, level, edge > -200.0 ? level + edge : -200.0));
    }
    return out;
}

std::vector<stretch> join(std::initializer_list<std::vector<stretch>> parts) {
    std::vector<stretch> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A note stopped while it still sounds near its loudest (a key let go, a breath or a bow
// stopped) ends a block before the first block away from it or of its fall: its release still
// read it. One that faded into its tail first (a struck bar's decay) ends where it was left.
// Nine blocks of a note held within a dB, from block 4, then a knee from block 13.
const std::vector<stretch> shortheld =
    join({levels(69.0, {-10, -11, -10, -11, -10, -11, -10, -11, -10}), levels(69.0, {-12, -14, -15, -17, -18})});

// A knee of under 5 dB over four blocks into a tail: 4.9 dB after a held note, 4.7 dB after a
// ringing one, fallen 4.5 dB from its strike at once and decaying 0.5 dB a block since.
const std::vector<stretch> heldknee =
    join({{{3, none}, {15, 69.0, -10.0}}, levels(69.0, {-11, -13, -14.3, -14.9, -14.9, -14.9, -14.9}), {{5, none}}});
const std::vector<stretch> ringknee = join({{{3, none}},
                                            levels(69.0, {-6, -8, -10.5}),
                                            ramp(8, 69.0, -11.0, -14.5),
                                            levels(69.0, {-15.7, -17.7, -18.9, -19.2, -19.8, -20.4}),
                                            {{5, none}}});

TEST(Segment, ANoteStoppedEndsWhereItsReleaseBegan) {
    struct row {
        const char* name;
        std::vector<stretch> script;
        int32_t off;
    } rows[] = {
        {"stopped at its loudest", {{3, none}, {20, 69.0, -6.0}, {10, none}}, 23},
        {"stopped 12 dB under its loudest", {{3, none}, {8, 69.0, -6.0}, {12, 69.0, -18.0}, {10, none}}, 23},
        {"let go: its level falls 2 dB a block",
         join({{{3, none}, {15, 69.0, -10.0}}, ramp(6, 69.0, -12.0, -22.0), {{5, none}}}), 18},
        // A slow attack still rising long after the decision, as a horn's or a bowed note's.
        {"let go after its attack swelled 16 dB",
         join({{{3, none}}, ramp(10, 69.0, -24.0, -8.0), {{8, 69.0, -8.0}}, ramp(4, 69.0, -12.0, -30.0), {{5, none}}}),
         21},
        // A release that leaves the sustain at once and falls unevenly (a soundfont's), and a
        // room's tail, which holds a few dB under the note once its direct sound has stopped.
        {"let go at a knee",
         join({{{3, none}, {15, 69.0, -10.0}}, levels(69.0, {-11, -14, -15, -17, -18}), {{5, none}}}), 18},
        {"a room's tail",
         join({{{3, none}, {15, 69.0, -10.0}}, levels(69.0, {-12, -14, -16, -16, -16, -16}), {{5, none}}}), 18},
        // A held note's knee may fall less (4.7 dB), a ringing note's not: its decay from its
        // strike goes on to its fade.
        {"a held note's smaller knee", heldknee, 18},
        {"a ringing note's smaller knee", ringknee, 19},
        // A short note that held its level (within a dB here) is let go at a knee sooner than a
        // steady fall may be.
        {"a short note let go at a knee", join({{{3, none}}, shortheld, {{5, none}}}), 12},
        // A struck note decays as fast before any span as within it: no knee. Its level never
        // rose and fell at once from its strike: it rings, and ends where it had faded 26 dB
        // under its loudest. A held note that fades as slowly ends 20 dB under it, and so does
        // a struck one whose level rose again on the way (a bow, a breath: no ring).
        {"a struck note's decay", join({{{3, none}}, ramp(24, 69.0, -6.0, -36.0), {{5, none}}}), 24},
        {"a held note's slow fade", join({{{3, none}, {10, 69.0, -6.0}}, ramp(30, 69.0, -7.0, -36.0), {{5, none}}}),
         34},
        {"a decay that rose again",
         join({{{3, none}}, ramp(10, 69.0, -6.0, -11.0), levels(69.0, {-8}), ramp(30, 69.0, -8.5, -36.0), {{5, none}}}),
         34},
        {"faded 16 dB into its tail, then gone",
         join({{{3, none}, {4, 69.0, -6.0}}, ramp(16, 69.0, -7.0, -22.0), {{3, none, -23.0}, {10, none}}}), 24},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = segment(r.script);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].block, r.off);
    }
}

// A note that swells out of a quiet attack (-22 dB, rising 2 dB a block to -10 dB and held
// there from block 12), then falls by `fall` from block 18 and decays 0.3 dB a block for 12
// blocks, its edge 13 dB under its level (falling `edgerate` times as far as the level from
// the top; or, `edgeheld`, held where it was at the top), gone from block 34 (the events at 17
// and 33: after 17 and 33 blocks). `struck`: the attack jumps to the top at block 13 instead
// of swelling.
std::vector<stretch> swellfall(std::initializer_list<double> fall, bool edgeheld = false, bool struck = false,
                               double edgerate = 1.0) {
    std::vector<stretch> out{{3, none}};
    auto add = [&out](double level, double edge) { out.push_back(stretch(1, 69.0, level, edge)); };
    for (int i = 0; i < (struck ? 9 : 3); ++i) add(-22.0, -35.0);
    if (!struck)
        for (int i = 1; i <= 6; ++i) add(-22.0 + 2.0 * i, -35.0 + 2.0 * i);
    for (int i = 0; i < 5; ++i) add(-10.0, -23.0);
    double level = -10.0;
    auto edge = [&](double l) { return edgeheld ? -23.0 : -23.0 + edgerate * (l + 10.0); };
    for (const double step : fall) {
        level -= step;
        add(level, edge(level));
    }
    for (int i = 0; i < 12; ++i) {
        level -= 0.3;
        add(level, edge(level));
    }
    out.push_back({10, none});
    return out;
}

// A note let go from the top of its swell, though its tail stays over its attack's level: the
// direct sound stops (a room's reverberation goes on decaying slowly under it, the edge falling
// with the level) and the fall slows. A beat sinking into its null quickens, a breath's or a
// beat's dip keeps its edge, a strike into the top is a bar's decay, and a small fall is the
// sustain's own: each sounds on to its end.
TEST(Segment, ANoteFallingFromTheTopOfItsSwellIsLetGoThere) {
    struct row {
        const char* name;
        std::vector<stretch> script;
        int32_t off;
    } rows[] = {
        {"a room's tail", swellfall({1.5, 2.5, 2.5, 1.5}), 17},
        {"a deeper tail", swellfall({2.0, 3.0, 3.0, 1.0}), 17},
        {"the fall quickens", swellfall({1.5, 2.0, 2.5, 3.5}), 33},
        {"the edge holds", swellfall({1.5, 2.5, 2.5, 1.5}, true), 33},
        {"a fall of 5 dB", swellfall({1.0, 1.5, 1.5, 1.0}), 33},
        {"struck into its top", swellfall({1.5, 2.5, 2.5, 1.5}, false, true), 33},
        {"a 4.5 dB fall, the edge 1.5 times as far", swellfall({1.0, 1.5, 1.5, 0.5}, false, false, 1.5), 17},
        {"a 4.5 dB fall, the edge as far", swellfall({1.0, 1.5, 1.5, 0.5}), 33},
        {"a 3.5 dB fall, the edge 1.5 times as far", swellfall({1.0, 1.0, 1.0, 0.5}, false, false, 1.5), 33},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = segment(r.script);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].block, r.off);
    }
}

// A held note (69, -10 dB, its edge 13 dB under, from block 4 for 14 blocks) whose player
// stops: its level falls by `fall` over the blocks after it (its edge a little further, or
// with `edgeheld` held where it was), then the room's tail holds there 0.3 dB a block lower
// for `tail` blocks, too short and too shallow a fall for a let-go, until the next note (72)
// enters at `entry` dB (6 dB over the held note) for 20 blocks (its first block 18 + fall's
// blocks + tail). `struck`: the note's first two blocks are 3 dB louder.
std::vector<stretch> tailgap(std::initializer_list<double> fall, int tail, bool edgeheld = false, double entry = -4.0,
                             bool struck = false) {
    std::vector<stretch> out{{3, none}};
    if (struck) out.push_back(stretch(2, 69.0, -7.0, -20.0));
    out.push_back(stretch(struck ? 12 : 14, 69.0, -10.0, -23.0));
    double level = -10.0;
    for (const double step : fall) {
        level -= step;
        out.push_back(stretch(1, 69.0, level, edgeheld ? -23.0 : level - 13.5));
    }
    for (int i = 0; i < tail; ++i) {
        level -= 0.3;
        out.push_back(stretch(1, 69.0, level, edgeheld ? -23.0 : level - 13.5));
    }
    out.push_back(stretch(20, 72.0, entry, entry - 13.0));
    out.push_back({5, none});
    return out;
}

// A note the next one follows through a room's tail ends where its level fell from its top
// for good (the end lead before the first block 2 dB under its top for good), not where the
// next note enters; a fall too small or an edge that held (a breath's dip) keeps the note up
// to the next one's entry, as a legato change does; where the next note is voted in under
// it, a note whose top lay at its strike rings on to the entry as well.
TEST(Segment, ANoteTheNextFollowsThroughARoomsTailEndsWhereItFell) {
    struct row {
        const char* name;
        std::vector<stretch> script;
        int32_t off;
    } rows[] = {
        {"a room's tail, uneven", tailgap({2.5, -0.6, 2.0, 1.0}, 4), 19},
        {"a slower fall", tailgap({1.0, 1.5, 1.0, 1.0}, 3), 18},
        {"a fall of 3 dB", tailgap({1.0, 1.0, 0.5, 0.5}, 4), 24},
        {"the edge holds", tailgap({2.5, -0.6, 2.0, 1.0}, 4, true), 24},
        {"a legato change", tailgap({}, 0), 16},
        {"entering at the held level (voted in)", tailgap({2.5, -0.6, 2.0, 1.0}, 4, false, -10.0), 19},
        {"voted in, the note's top at its strike", tailgap({2.5, -0.6, 2.0, 1.0}, 4, false, -10.0, true), 24},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = segment(r.script);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[1], (event{false, 69, r.off, 0}));
        EXPECT_EQ(got[2].note, 72);
    }
}

// A block of a bar's sound: its pitch, level, edge and the note its new energy names.
stretch bar(double p, double level, double edge, int nov = 0, double ratio = 0.0) {
    stretch s(1, p, level, edge);
    s.nov = nov;
    s.nov_ratio = ratio;
    s.nov_share = nov > 0 ? 0.3 : 0.0;
    return s;
}

// A bar struck while the last one (`from`) rings: the strike's block, `louder` dB over the
// ring, its click brightening the sound (the edge rising `click` dB more than the level), then
// the four blocks of the estimate's glide, with the note the new energy names in each and its
// ratio, and the new bar (`to`) alone. `before` blocks of the last bar come first.
std::vector<stretch> ringing(double from, double to, std::array<double, 4> glide, std::array<int, 4> nov,
                             std::array<double, 4> ratio, double click = 9.0, int before = 12, double louder = 1.0) {
    std::vector<stretch> out = {
        {3, none}, {before, from, -10.0, -30.0}, bar(from - 0.45, -10.0 + louder, -30.0 + louder + click, 72, 1.05)};
    for (size_t i = 0; i < 4; ++i) out.push_back(bar(glide[i], -10.0, -30.0, nov[i], ratio[i]));
    out.push_back({10, to, -10.0, -30.0});
    out.push_back({5, none});
    return out;
}

std::vector<int> notesof(const std::vector<event>& events) {
    std::vector<int> out;
    for (const event& e : events)
        if (e.on) out.push_back(e.note);
    return out;
}

// The readings between the last bar and the one the new energy names, since a strike, are the
// new bar's: no note between, and the new one stamped at the strike. Each condition held back
// alone leaves the glide as it is without the rule, a note of its own.
TEST(Segment, AGlideFromARingingBarToTheNextIsTheNextBar) {
    const std::array<double, 4> glide = {62.25, 62.1, 62.0, 61.8};
    const std::array<int, 4> named = {61, 61, 61, 61};
    const std::array<double, 4> strong = {1.5, 1.7, 1.5, 1.3};
    // At the strike as decided; the file's stamp goes back further along the new bar's energy.
    segtuning.traceback_ms = 0.0;
    EXPECT_EQ(segment(ringing(63.0, 61.0, glide, named, strong)),
              (std::vector<event>{{true, 63, 2, 0}, {false, 63, 16, 0}, {true, 61, 16, 0}, {false, 61, 30, 0}}));
    segtuning = tsegtuning{};
    EXPECT_EQ(notesof(segment(ringing(63.0, 61.0, glide, named, strong))), (std::vector<int>{63, 61}));
    segtuning.blend = 0.0;
    EXPECT_EQ(notesof(segment(ringing(63.0, 61.0, glide, named, strong))), (std::vector<int>{63, 62, 61}));
    segtuning = tsegtuning{};

    struct row {
        const char* name;
        std::vector<stretch> script;
    } rows[] = {
        {"no click: the edge rises with the level", ringing(63.0, 61.0, glide, named, strong, 0.0, 12, 8.0)},
        {"the new energy names it in single blocks", ringing(63.0, 61.0, glide, {61, 0, 61, 0}, strong)},
        {"the new energy names it weakly", ringing(63.0, 61.0, glide, named, {1.1, 1.1, 1.1, 1.1})},
        {"the note before read in one block", ringing(63.0, 61.0, glide, named, strong, 9.0, 0)},
        {"the note named lies back the way the readings came", ringing(63.0, 61.0, glide, {64, 64, 64, 64}, strong)},
        {"the readings overshoot the note named",
         ringing(63.0, 60.0, {61.6, 60.4, 60.3, 60.2}, {61, 61, 61, 61}, strong)},
        // Under the salience's lowest note it names that one, a semitone above the reading.
        {"readings under the salience's notes",
         ringing(37.0, 39.0, {37.6, 38.1, 38.6, 38.9}, {40, 40, 40, 40}, strong)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto with = notesof(segment(r.script));
        segtuning.blend = 0.0;
        const auto without = notesof(segment(r.script));
        segtuning = tsegtuning{};
        EXPECT_EQ(with, without);
    }
}

// An ensemble's note (its voices beating: the level and the edge rise and fall by 3 dB from
// block to block, and it repeats only 85 % clearly), then new energy at another note, 1.6 times
// any other's for five blocks, and that note. `clarity` and `beat` (dB) make it a clearer or a
// steadier sound.
std::vector<stretch> ensemblechange(double clarity, double beat) {
    std::vector<stretch> out = {{3, none}};
    auto block = [&](double p, int i, int nov) {
        stretch s(1, p, -10.0 - (i % 2) * beat, -30.0 - (i % 2) * beat);
        s.clarity = clarity;
        s.nov = nov;
        s.nov_ratio = nov > 0 ? 1.6 : 0.0;
        s.nov_share = nov > 0 ? 0.3 : 0.0;
        return s;
    };
    for (int i = 0; i < 16; ++i) out.push_back(block(64.0, i, 0));
    for (int i = 0; i < 5; ++i) out.push_back(block(64.0, i, 71));
    for (int i = 0; i < 10; ++i) out.push_back(block(71.0, i, 0));
    out.push_back({5, none});
    return out;
}

// In an ensemble the new note holds less of the new energy over the others than a solo tone's
// does (the old voices ring on, the new ones enter one by one): there a smaller ratio takes
// over. A clear tone, or one that only decays (a struck string fading repeats less clearly),
// waits for the estimate.
TEST(Segment, AnEnsemblesNextNoteIsNamedByLessNewEnergy) {
    // The decisions' own stamps (the file's go back along the new energy, below).
    segtuning.traceback_ms = 0.0;
    const auto chorus = segment(ensemblechange(0.85, 3.0));
    ASSERT_EQ(chorus.size(), 4u);
    EXPECT_EQ(chorus[2].note, 71);
    EXPECT_EQ(chorus[2].block, 19);
    for (const auto& solo : {ensemblechange(1.0, 3.0), ensemblechange(0.85, 0.0)}) {
        const auto got = segment(solo);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[2].note, 71);
        EXPECT_EQ(got[2].block, 23);
    }
    // Traced back, each is written from where its new energy began (block 20), less the lead of
    // the rule that took it: the novelty's block, or the trace's two.
    segtuning = tsegtuning{};
    const auto traced = segment(ensemblechange(0.85, 3.0));
    const auto waited = segment(ensemblechange(1.0, 3.0));
    ASSERT_EQ(traced.size(), 4u);
    ASSERT_EQ(waited.size(), 4u);
    EXPECT_EQ(traced[2].block, 19);
    EXPECT_EQ(waited[2].block, 18);
}

// Each value of the tuning decides something: a script per value whose decisions change when
// it does (the script's own behaviour is the rows' concern above and below). A new value
// without a row here fails, as does one that no longer matters.
TEST(Segment, EveryTuningValueMatters) {
    const std::vector<stretch> held = {{3, none}, {20, 69.0}, {10, none}};
    // Held, then let go: 2 dB a block for six blocks.
    const std::vector<stretch> letgo = join({{{3, none}, {15, 69.0, -10.0}}, ramp(6, 69.0, -12.0, -22.0), {{5, none}}});
    // A struck note decaying 1.6 dB a block, as fast before any span as within it: no knee.
    const std::vector<stretch> decay = join({{{3, none}}, ramp(20, 69.0, -6.0, -36.4), {{5, none}}});
    // A struck note decaying 1.3 dB a block, too slowly to be let go: it rings until it fades.
    const std::vector<stretch> rings = join({{{3, none}}, ramp(24, 69.0, -6.0, -36.0), {{5, none}}});
    // A sustain declining 0.5 dB a block, then a knee: 7 dB over four blocks, 1 dB the first.
    const std::vector<stretch> knee =
        join({{{3, none}}, ramp(15, 69.0, -10.0, -17.0), levels(69.0, {-18, -21, -22, -24}), {{5, none}}});
    const std::vector<stretch> novelty = {{3, none}, {10, 64.0}, withnov(5, 64.0, 71, 2.0, 0.3), {10, 71.0}, {5, none}};
    // A note whose new energy shows five blocks before its pitch holds.
    const std::vector<stretch> entering = {{3, none}, {12, 64.0}, named(5, 64.0, 71), {10, 71.0}, {5, none}};
    std::vector<stretch> entry = {
        {3, none},  {12, 64.0}, withalt(2, 64.0, 59.0), {1, 59.0}, withalt(1, 52.0, 59.0), withalt(1, 64.0, 59.0),
        {10, 59.0}, {5, none}};
    std::vector<stretch> edgy;  // a struck string's edge: decays, dips, comes back
    edgy.push_back({3, none});
    for (int i = 0; i < 12; ++i) edgy.push_back({1, 69.0, -10.0, -20.0 - 0.5 * i + (i == 6 ? 1.5 : 0.0)});
    edgy.push_back({2, 69.0, -14.0, -34.0});
    edgy.push_back({10, 69.0, -10.0, -20.0});
    edgy.push_back({5, none});
    // An edge that swells slowly, decays, then dips under its loudest by less than the swell
    // plus a strike: only the whole note's loudest edge makes the dip deep enough.
    std::vector<stretch> swell = {{3, none}};
    for (int i = 0; i < 10; ++i) swell.push_back({1, 69.0, -10.0, -30.0 + i});
    for (int i = 0; i < 8; ++i) swell.push_back({1, 69.0, -10.0, -21.0 - 0.9 * i});
    swell.push_back({1, 69.0, -10.0, -34.0});
    swell.push_back({8, 69.0, -10.0, -25.0});
    swell.push_back({5, none});
    const auto glide = ringing(63.0, 61.0, {62.25, 62.1, 62.0, 61.8}, {61, 61, 61, 61}, {1.5, 1.7, 1.5, 1.3}, 7.0);
    const std::vector<stretch> hole = {
        {3, none}, {2, 69.0, -16.0, -33.0}, {3, 69.0, -8.0, -26.0}, {1, 69.0, -22.0, -36.0}, {10, 69.0, -9.0, -27.0},
        {5, none}};
    struct row {
        const char* name;
        double changed;
        std::vector<stretch> script;
    } rows[] = {
        {"minrun", 64.0, {{3, none}, {3, 69.0}, {10, none}}},
        {"lead", 16.0, held},
        // A loud unvoiced block, a quiet one, and the attack: the note's level counts from the
        // largest rise just before the pitch holds.
        {"lookback", 0.0, {{1, none}, {1, none, -3.0}, {1, none, -60.0}, {1, none, -14.0}, {10, 69.0}, {5, none}}},
        {"onset", 8.0,
         join({{{3, none}, {10, 69.0, -25.0}}, ramp(4, 81.0, -20.0, -5.0), {{6, 81.0, -5.0}, {5, none}}})},
        {"history", 100.0, swell},
        {"keep", 0.5, {{3, none}, {4, 69.0}, {2, 69.55}, {2, 68.45}, {2, 69.55}, {2, 68.45}, {4, 69.0}, {5, none}}},
        {"settle", 64.0, {{3, none}, {3, 81.0}, {8, 69.0}, {5, none}}},
        {"tune", 100000.0, {{3, none}, {100, 59.62}, {3, none}, {20, 61.45}, {5, none}}},
        {"tunemax", 0.2, {{3, none}, {100, 59.62}, {3, none}, {20, 61.25}, {5, none}}},
        {"hold", 16.0, {{3, none}, {10, 69.0}, {3, none, -12.0}, {10, 69.0}, {5, none}}},
        // Left for a noise as loud as the note's last blocks: no knee, the end decides.
        {"endnear", 10.0, {{3, none}, {8, 64.0, -6.0}, {4, 64.0, -18.0}, {4, none, -18.0}, {5, none}}},
        {"release", 30.0, {{3, none}, {8, 64.0, -6.0}, {12, 64.0, -30.0}, {3, none}}},
        {"ring", 0.0, rings},
        {"ringfall", 15.0, rings},
        {"letgo", 200.0, decay},
        {"letgospan", 128.0, letgo},
        {"letgoafter", 400.0, decay},
        {"letgounder", 12.0, letgo},
        {"kneefall", 4.0, ringknee},
        {"kneeheld", 8.0, knee},
        {"kneefirst", 2.0, knee},
        {"kneeshare", 0.7, knee},
        {"kneebefore", 0.2, knee},
        {"kneesustain", 0.0, knee},
        {"kneeafter", 200.0, join({{{3, none}}, shortheld, {{5, none}}})},
        {"kneeflat", 0.5, join({{{3, none}}, shortheld, {{5, none}}})},
        {"tailtop", 0.0, swellfall({1.5, 2.5, 2.5, 1.5})},
        {"tailfall", 9.0, swellfall({1.5, 2.5, 2.5, 1.5})},
        {"tailedge", 0.0, swellfall({1.0, 1.5, 1.5, 0.5}, false, false, 1.5)},
        {"gapfall", 0.0, tailgap({2.5, -0.6, 2.0, 1.0}, 4)},
        {"reattack", 16.0, {{3, none}, {6, 69.0, -10.0}, {4, 69.0, -25.0}, {8, 69.0, -10.0}, {5, none}}},
        {"rise", 16.0,
         join({{{3, none}, {6, 69.0, -10.0}, {4, 69.0, -25.0}},
               ramp(4, 69.0, -21.0, -10.0),
               {{8, 69.0, -10.0}, {5, none}}})},
        {"dip", 16.0, hole},
        {"hole", 20.0, hole},
        {"strike", 15.0, edgy},
        {"steady", 0.5, edgy},
        {"colour", 0.0, colourscript(0.5, -21.0, -31.0)},
        {"gap", 0.0, gapscript({})},
        {"gaprise", 20.0, gapscript({})},
        {"beat", 0.0, beatscript(0.1)},
        {"vote", 0.0, entry},
        {"votes", 64.0, entry},
        {"altdepth", 0.4, entry},
        {"votefall", 0.0, entry},
        {"votespan", 200.0, entry},
        {"nov", 0.0, novelty},
        {"novratio", 2.5, novelty},
        {"novshare", 0.4, novelty},
        {"novlead", 0.0, novelty},
        {"traceback", 32.0, entering},
        {"tracelead", 0.0, entering},
        {"chorus", 0.8, ensemblechange(0.85, 3.0)},
        {"novchorus", 1.7, ensemblechange(0.85, 3.0)},
        {"blend", 2.0, glide},
        {"blendnear", 2.0, ringing(64.0, 61.0, {62.3, 62.1, 61.9, 61.8}, {61, 61, 61, 61}, {1.5, 1.7, 1.5, 1.3})},
        {"blendspan", 16.0, glide},
        {"blendstrike", 8.0, glide},
        {"hum", 1000.0, humscript(60.0)},
        {"humnear", 0.0, humscript(50.0)},
    };
    std::vector<std::string> covered;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const tsegknob* knob = segment_knob(r.name);
        ASSERT_NE(knob, nullptr);
        covered.push_back(r.name);
        segtuning = tsegtuning{};
        const auto before = decisions(r.script);
        segtuning.*knob->value = r.changed;
        ASSERT_EQ(segment_invalid(segtuning), nullptr);
        const auto after = decisions(r.script);
        segtuning = tsegtuning{};
        EXPECT_NE(before, after);
    }
    // The salience's harmonics are the novelty salience's business (SegmentSalience below),
    // the live output's values EveryLiveValueMatters'.
    covered.push_back("novharm");
    // The end lead beyond its block shows only where a block is shorter than a decision's lag
    // (ALetGoEndsANoteAtTheSameTimeAtAnyBlockPeriod).
    covered.push_back("endlead");
    for (const char* live :
         {"livealt", "livefall", "livecentre", "liveglide", "liveslide", "liveclear", "liveclearcentre", "liveattack",
          "livechorus", "livestrike", "liverest", "liverestlevel", "liverestrise"})
        covered.push_back(live);
    for (int i = 0; i < nsegknobs; ++i)
        EXPECT_NE(std::find(covered.begin(), covered.end(), csegknobs[i].name), covered.end()) << csegknobs[i].name;
}

// The tuning's table: each value's default within its range, every name once, and a value
// outside its range found (the segmentation then keeps the defaults).
TEST(Segment, TheTuningTableDescribesAndValidatesEveryValue) {
    const tsegtuning defaults{};
    EXPECT_EQ(segment_invalid(defaults), nullptr);
    for (int i = 0; i < nsegknobs; ++i) {
        const tsegknob& k = csegknobs[i];
        SCOPED_TRACE(k.name);
        EXPECT_EQ(segment_knob(k.name), &k);
        EXPECT_LT(k.low, k.high);
        EXPECT_GT(std::strlen(k.meaning), 0u);
        for (const double bad : {k.low - 1.0, k.high + 1.0, std::nan("")}) {
            tsegtuning t{};
            t.*k.value = bad;
            EXPECT_EQ(segment_invalid(t), &k);
        }
    }
    EXPECT_EQ(segment_knob("seg_novconfirm"), nullptr);
    // Out of range, the defaults decide.
    const std::vector<stretch> held = {{3, none}, {20, 69.0}, {10, none}};
    const auto expected = decisions(held);
    segtuning.minrun_ms = -5.0;
    EXPECT_EQ(decisions(held), expected);
    segtuning = tsegtuning{};
}

// The tuning's times are in milliseconds: at half the block period a note takes twice the
// blocks to start, to be held across a drop-out and to stamp its onset.
TEST(Segment, TimesCountInMillisecondsAtAnyBlockPeriod) {
    struct row {
        double period_ms;
        std::vector<stretch> script;
        std::vector<event> expected;
    } rows[] = {
        {cseg_default_ms,
         {{3, none}, {3, 69.0}, {3, none, -12.0}, {3, 69.0}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 12, 0}}},
        {cseg_default_ms / 2,
         {{6, none}, {6, 69.0}, {6, none, -12.0}, {6, 69.0}, {10, none}},
         {{true, 69, 3, 0}, {false, 69, 24, 0}}},
        {cseg_default_ms / 2, {{6, none}, {5, 69.0}, {10, none}}, {}},
        {cseg_default_ms / 4,
         {{12, none}, {12, 69.0}, {12, none, -12.0}, {12, 69.0}, {20, none}},
         {{true, 69, 5, 0}, {false, 69, 48, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.period_ms);
        segment_period(r.period_ms);
        EXPECT_EQ(segment(r.script), r.expected);
        EXPECT_EQ(segment_maxlag(), std::lround(48.0 / r.period_ms) - 1 + std::lround(128.0 / r.period_ms) +
                                        std::lround(32.0 / r.period_ms));
    }
    segment_period(cseg_default_ms);
}

// A key let go reads the same at any block: a release falling 190 dB/s, its short blocks'
// level wavering by 1 dB from one block to the next (some blocks louder than the one before),
// ends the note where it began to fall, as at the default block, whose level is steadier; so
// does a soundfont's knee after a sustain. The end goes back one block into the fall (the
// block that shows it may still hold the note): at most one default block apart in time.
TEST(Segment, ALetGoEndsANoteAtTheSameTimeAtAnyBlockPeriod) {
    auto script = [](int split, double fall_db, double wobble_db) {
        std::vector<stretch> s = {{3 * split, none}, {30 * split, 69.0, -10.0}};
        for (int i = 0; i < 8 * split; ++i)
            s.push_back({1, 69.0, -10.0 - fall_db * (i + 1) / split + (i % 2 == 0 ? wobble_db : -wobble_db)});
        s.push_back({5 * split, none});
        return s;
    };
    for (const double fall_db : {3.0, 1.5}) {  // the let-go's steady fall, a knee's
        SCOPED_TRACE(fall_db);
        std::vector<double> ends;
        for (const int split : {1, 2, 4}) {
            SCOPED_TRACE(split);
            segment_period(cseg_default_ms / split);
            const auto events = segment(script(split, fall_db, split == 1 ? 0.0 : 1.0));
            ASSERT_EQ(events.size(), 2u);
            EXPECT_FALSE(events[1].on);
            ends.push_back(events[1].block * cseg_default_ms / split);
        }
        segment_period(cseg_default_ms);
        for (const double end : ends) EXPECT_NEAR(end, ends[0], cseg_default_ms);
        // The note ends within the fall, well before its tail goes silent.
        EXPECT_LT(ends[0], 36.0 * cseg_default_ms);
    }
    // The end lead's time goes back that much further.
    segment_period(cseg_default_ms / 4);
    const auto lead = segment(script(4, 3.0, 1.0));
    segtuning.endlead_ms = 8.0;
    const auto further = segment(script(4, 3.0, 1.0));
    segtuning = tsegtuning{};
    segment_period(cseg_default_ms);
    ASSERT_EQ(lead.size(), 2u);
    ASSERT_EQ(further.size(), 2u);
    EXPECT_EQ(further[1].block, lead[1].block - 2);
}

// Rules whose constants are not tuning values. A second period names a note only within 40
// cents of it (a tone's own dips fall between notes); a new pitch that wobbles across half a
// semitone about its note, its first reading high, still holds; the novelty names a note
// beside the sounding one only when it could not be the sounding note's own partials.
TEST(Segment, FixedRulesOfTheReadings) {
    struct row {
        const char* name;
        std::vector<stretch> script;
        std::vector<event> expected;
    } rows[] = {
        {"a second period 50 cents off the note is no reading of it",
         {{3, none},
          {12, 64.0},
          withalt(2, 64.0, 59.5),
          {1, 59.0},
          withalt(1, 52.0, 59.5),
          withalt(1, 64.0, 59.5),
          {10, 59.0},
          {5, none}},
         {{true, 64, 2, 0}, {false, 64, 19, 0}, {true, 59, 19, 0}, {false, 59, 30, 0}}},
        {"a candidate's readings 70 cents apart, each within half a semitone of its note",
         {{3, none}, {1, 69.4}, {1, 68.7}, {1, 69.4}, {1, 68.7}, {1, 69.4}, {1, 68.7}, {5, none}},
         {{true, 69, 2, 0}, {false, 69, 9, 0}}},
        {"the new energy at the sounding note's octave is its own",
         {{3, none}, {10, 64.0}, withnov(5, 64.0, 76, 2.0, 0.3), {5, none}},
         {{true, 64, 2, 0}, {false, 64, 18, 0}}},
        {"the new energy at another note takes over a block before it began",
         {{3, none}, {10, 64.0}, withnov(5, 64.0, 71, 2.0, 0.3), {10, 71.0}, {5, none}},
         {{true, 64, 2, 0}, {false, 64, 13, 0}, {true, 71, 13, 0}, {false, 71, 28, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(segment(r.script), r.expected);
    }
}

// The novelty salience the segmentation asks for: against the note sounding (its partials
// masked) and with the harmonics its tuning gives.
TEST(Segment, TheSalienceIsTakenAgainstTheSoundingNote) {
    // New energy at the partials of 64 and, weaker, of 71 (bins of 15.75 Hz).
    constexpr double hz = 15.75;
    std::vector<float> nov(512, 0.0f);
    auto partials = [&](int note, float level) {
        const double f = 440.0 * std::exp2((note - 69.0) / 12.0);
        for (int h = 1; h <= 6; ++h) {
            const int k = static_cast<int>(std::lround(h * f / hz));
            if (k < 512) nov[static_cast<size_t>(k)] += level;
        }
    };
    partials(64, 1.0f);
    partials(71, 0.6f);
    tpitch est{};
    est.novelty = nov.data();
    est.novelty_bins = 512;
    est.novelty_hz = hz;
    segment_reset();
    segment_salience(est);
    EXPECT_EQ(est.salience.note, 64);
    // With 64 sounding, its partials are no new sound.
    for (int b = 1; b <= 6; ++b) segment_block(b, tsegin{true, 64.0, -10.0});
    segment_salience(est);
    EXPECT_EQ(est.salience.note, 71);
    // One harmonic: the strongest single place, where 71's second partial and 64's third
    // nearly meet, is a note's fundamental alone.
    segtuning.novharm = 1.0;
    segment_reset();
    tpitch one = est;
    segment_salience(one);
    segtuning = tsegtuning{};
    segment_reset();
    tpitch five = est;
    segment_salience(five);
    EXPECT_NE(one.salience.ratio, five.salience.ratio);
    // No novelty asked for, none taken.
    segtuning.nov_ms = 0.0;
    segment_reset();
    segment_salience(est);
    EXPECT_EQ(est.salience.note, 0);
    segtuning = tsegtuning{};
    segment_reset();
}

// A note out of silence goes to a live output from its first block, before the segmentation
// decides it, unless that block reads unsure (a deep second period, a falling level): then from
// its second. A first reading proved wrong is revised at once, a pitch that comes to nothing
// ends. While a note sounds, a new pitch goes out the same way over it, the sounding note held
// under it until the segmentation decides; a return to the sounding note ends the new pitch
// alone; and a rise within the sounding note strikes it again at once. A note entering under the
// sounding one goes out from the first block where what remains beside the sounding note (that
// note cancelled) repeats at it, near the sound's level and risen to it; the estimate of the
// mixed window reading neither takes nothing from it. The file's notes are the segmentation's
// as ever.
TEST(Segment, ALiveOutputGetsEachDecisionWhenItIsMade) {
    stretch deep = withalt(1, 69.0, 76.0);
    deep.alt_depth = 0.3;
    struct row {
        const char* name;
        std::vector<stretch> script;
        std::vector<event> expected;
    } rows[] = {
        {"a note out of silence, from its first block",
         {{3, none}, {10, 69.0}, {5, none}},
         {{true, 69, 4, 0}, {false, 69, 17, 0}}},
        {"a first block read an octave off: its note-off and the right note at once",
         {{3, none}, {1, 81.0}, {10, 69.0}, {5, none}},
         {{true, 81, 4, 0}, {false, 81, 5, 0}, {true, 69, 5, 0}, {false, 69, 18, 0}}},
        {"a pitch that comes to nothing ends, a block after its last (a drop-out may come back)",
         {{3, none}, {2, 74.0}, {5, none}},
         {{true, 74, 4, 0}, {false, 74, 7, 0}}},
        {"the recording ends on a provisional note", {{3, none}, {2, 74.0}}, {{true, 74, 4, 0}, {false, 74, 6, 0}}},
        {"a first block with a deep second period: from its second",
         {{3, none}, deep, {9, 69.0}, {5, none}},
         {{true, 69, 5, 0}, {false, 69, 17, 0}}},
        {"a legato change with an attack, from its first block, over the sounding note until decided",
         {{3, none}, {10, 69.0, -10.0}, {1, 71.0, -4.0}, {10, 71.0, -4.0}, {5, none}},
         {{true, 69, 4, 0}, {true, 71, 14, 0}, {false, 69, 16, 0}, {false, 71, 28, 0}}},
        {"a legato change without one, from its first block too",
         {{3, none}, {10, 69.0}, {10, 71.0}, {5, none}},
         {{true, 69, 4, 0}, {true, 71, 14, 0}, {false, 69, 16, 0}, {false, 71, 27, 0}}},
        {"a legato change whose first block fell, from its second",
         {{3, none}, {10, 69.0, -10.0}, {10, 71.0, -16.0}, {5, none}},
         {{true, 69, 4, 0}, {true, 71, 15, 0}, {false, 69, 16, 0}, {false, 71, 27, 0}}},
        {"a blip of another pitch ends; the sounding note sounds on",
         {{3, none}, {10, 69.0}, {2, 74.0}, {10, 69.0}, {5, none}},
         {{true, 69, 4, 0}, {true, 74, 14, 0}, {false, 74, 16, 0}, {false, 69, 29, 0}}},
        {"a rise within the sounding note strikes it again at once, the segmentation's strike no second time",
         {{3, none}, {6, 69.0, -10.0}, {4, 69.0, -25.0}, {8, 69.0, -10.0}, {5, none}},
         {{true, 69, 4, 0}, {false, 69, 14, 0}, {true, 69, 14, 0}, {false, 69, 25, 0}}},
        {"a note entering under the sounding one, read with it cancelled, from that block over it until decided",
         {{3, none},
          withrest(8, 69.0, 72.0, -20.0),
          withrest(2, 69.0, 72.0, -4.0),
          withrest(1, 60.0, 72.0, -2.0),
          {10, 72.0},
          {5, none}},
         {{true, 69, 4, 0}, {true, 72, 12, 0}, {false, 69, 17, 0}, {false, 72, 28, 0}}},
        {"... and so while the estimate of the mixed window reads another pitch",
         {{3, none}, withrest(8, 69.0, 72.0, -20.0), withrest(2, 60.0, 72.0, -4.0), {10, 72.0}, {5, none}},
         {{true, 69, 4, 0}, {true, 72, 12, 0}, {false, 69, 15, 0}, {false, 72, 27, 0}}},
        {"what remains beside the sounding note always near its level (an ensemble's voices): no call",
         {{3, none}, withrest(10, 69.0, 72.0, -4.0), {5, none}},
         {{true, 69, 4, 0}, {false, 69, 17, 0}}},
        {"what remains an octave under the sounding note is that note's: no call",
         {{3, none}, withrest(8, 69.0, 57.0, -20.0), withrest(2, 69.0, 57.0, -4.0), {5, none}},
         {{true, 69, 4, 0}, {false, 69, 17, 0}}},
        {"a gap in the level strikes it again at once, at the rise out of the dip",
         gapscript({}),
         {{true, 62, 4, 0}, {false, 62, 18, 0}, {true, 62, 18, 0}, {false, 62, 38, 0}}},
        {"a strike whose first block reads a neighbour: that call withdrawn, the sounding note struck at the next",
         {{3, none}, {6, 69.0, -10.0}, {3, 69.0, -25.0}, {1, 71.0, -12.0}, {8, 69.0, -10.0}, {5, none}},
         {{true, 69, 4, 0},
          {true, 71, 13, 0},
          {false, 71, 14, 0},
          {false, 69, 14, 0},
          {true, 69, 14, 0},
          {false, 69, 25, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(segment(r.script, true), r.expected);
    }
    // The file's notes: the second row's note at its onset, the blip none, the strike's at its rise.
    EXPECT_EQ(segment({{3, none}, {1, 81.0}, {10, 69.0}, {5, none}}),
              (std::vector<event>{{true, 69, 3, 0}, {false, 69, 14, 0}}));
    EXPECT_EQ(segment({{3, none}, {10, 69.0}, {2, 74.0}, {10, 69.0}, {5, none}}),
              (std::vector<event>{{true, 69, 2, 0}, {false, 69, 25, 0}}));
    segtuning.liverest = 0.0;
    const auto without = segment(rows[10].script);
    segtuning = tsegtuning{};
    EXPECT_EQ(segment(rows[10].script), without);
}

// A stretch that repeats at its period as clearly as `clarity` says (an ensemble's: less).
stretch clouded(stretch s, double clarity) {
    s.clarity = clarity;
    return s;
}

// A stretch at level `level` whose newest samples, after an onset within them, are at `fresh`.
stretch withfresh(int b, double p, double level, double fresh) {
    stretch s(b, p, level);
    s.fresh_db = fresh;
    return s;
}

// A note the live output sends from its newest block takes its velocity from the level of the
// block's samples after an onset within it, where that is louder than the block's (the quiet
// part before the onset says where the onset fell, not how loud the note was played), lifted by
// 3 dB, as its attack has not yet risen to its loudest. The file's velocities are the attack's
// as ever.
TEST(Segment, ALiveNoteSentFromItsNewestBlockHasTheLevelAfterItsOnset) {
    constexpr double lift = 3.0;  // the live port's lift of a level heard so early
    struct row {
        const char* name;
        std::vector<stretch> script;
        std::vector<int> velocities;  // of the live output's note-ons in turn
    } rows[] = {
        {"out of silence, the onset late in the first block",
         {{3, none}, withfresh(1, 69.0, -22.0, -10.0), {9, 69.0, -10.0}, {5, none}},
         {pitch_velocity(-10.0 + lift)}},
        {"out of silence, no fresh level given: the block's",
         {{3, none}, {1, 69.0, -22.0}, {9, 69.0, -10.0}, {5, none}},
         {pitch_velocity(-22.0 + lift)}},
        {"a fresh level under the block's: the block's",
         {{3, none}, withfresh(1, 69.0, -22.0, -30.0), {9, 69.0, -10.0}, {5, none}},
         {pitch_velocity(-22.0 + lift)}},
        {"a legato change, sent over the sounding note",
         {{3, none}, {10, 69.0, -10.0}, withfresh(1, 71.0, -12.0, -4.0), {10, 71.0, -4.0}, {5, none}},
         {pitch_velocity(-10.0 + lift), pitch_velocity(-4.0 + lift)}},
        {"the sounding note struck again at the rise",
         {{3, none}, {6, 69.0, -10.0}, {4, 69.0, -25.0}, withfresh(1, 69.0, -10.0, -6.0), {7, 69.0, -10.0}, {5, none}},
         {pitch_velocity(-10.0 + lift), pitch_velocity(-6.0 + lift)}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<int> got;
        for (const event& e : segment(r.script, true))
            if (e.on) got.push_back(e.velocity);
        EXPECT_EQ(got, r.velocities);
    }
    // The file's velocities do not hear it.
    auto velocities = [](const std::vector<event>& events) {
        std::vector<int> v;
        for (const event& e : events) v.push_back(e.velocity);
        return v;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<stretch> plain = r.script;
        for (stretch& s : plain) s.fresh_db = -200.0;
        EXPECT_EQ(velocities(segment(r.script)), velocities(segment(plain)));
    }
}

// What remains beside a sounding note 69 rising at 72 until it enters, block by block (dB under
// the sound), and the new note holding after: it goes out at the first block within 8 dB of the
// sound that rose 6 dB over the three before, and its last rise, over -6 dB, is only 2.5.
std::vector<stretch> risingrest() {
    std::vector<stretch> script = {{3, none}, withrest(8, 69.0, 72.0, -30.0)};
    for (double db : {-12.0, -6.0, -5.0, -4.0, -3.5, -3.5}) script.push_back(withrest(1, 69.0, 72.0, db));
    script.push_back({10, 72.0});
    script.push_back({5, none});
    return script;
}

// Early calls a first block cannot prove wait for the second, and a provisional note is not
// ended by a block that proves nothing either: each a false note at the port (a wrong call and
// its revision, or a note cut in two and sent again) where the rule is off. The file's notes
// are the segmentation's as ever.
TEST(Segment, ALiveOutputSendsNoNoteAFirstBlockCannotProve) {
    stretch octaveunder = withalt(1, 60.0, 67.0);
    octaveunder.alt_depth = 0.3;
    std::vector<stretch> ensemble = {
        {3, none}, {1, 69.0}, clouded({9, 69.0}, 0.8), clouded({10, 71.0}, 0.8), {5, none}};
    struct row {
        const char* name;
        std::vector<stretch> script;
        std::vector<event> expected;
    } rows[] = {
        {"an attack gliding in from silence, its first block off the centre of a neighbour: from its second",
         {{3, none}, {1, 67.55}, {9, 69.0}, {5, none}},
         {{true, 69, 5, 0}, {false, 69, 17, 0}}},
        {"... a first block near the centre goes out at once",
         {{3, none}, {1, 68.7}, {9, 69.0}, {5, none}},
         {{true, 69, 4, 0}, {false, 69, 17, 0}}},
        {"... and so does one off the centre whose level rose little from the block before (a bow's)",
         {{3, none}, {2, none, -16.0}, {1, 69.45, -10.0}, {9, 69.0}, {5, none}},
         {{true, 69, 6, 0}, {false, 69, 19, 0}}},
        {"a glide's second block, risen half a semitone and 10 dB to a neighbour's centre: from its third",
         {{3, none}, {1, 67.45, -30.0}, {1, 68.0, -18.0}, {8, 69.0}, {5, none}},
         {{true, 69, 6, 0}, {false, 69, 17, 0}}},
        {"... a second block whose level rose less (a plucked string's): at once",
         {{3, none}, {1, 67.45, -30.0}, {1, 68.0, -25.0}, {8, 69.0}, {5, none}},
         {{true, 68, 5, 0}, {false, 68, 6, 0}, {true, 69, 6, 0}, {false, 69, 17, 0}}},
        {"... a second block risen further than a neighbour (the first an octave under): at once",
         {{3, none}, {1, 57.45, -30.0}, {1, 69.0, -18.0}, {8, 69.0}, {5, none}},
         {{true, 69, 5, 0}, {false, 69, 17, 0}}},
        {"... and so does one within a legato change (its first block the new note's, the old one sounding)",
         {{3, none}, {10, 69.0}, {1, 70.55}, {10, 71.0}, {5, none}},
         {{true, 69, 4, 0}, {true, 71, 14, 0}, {false, 69, 16, 0}, {false, 71, 28, 0}}},
        {"an attack's transient, its first block repeating poorly off its note's centre: from its second",
         {{3, none}, clouded({1, 70.3}, 0.7), {9, 69.0}, {5, none}},
         {{true, 69, 5, 0}, {false, 69, 17, 0}}},
        {"... a clean tone's first block, partly filled, as poor but on its centre, at once",
         {{3, none}, clouded({1, 69.1}, 0.7), {9, 69.0}, {5, none}},
         {{true, 69, 4, 0}, {false, 69, 17, 0}}},
        {"... a first block as poor without the attack's rise (a legato change) at once",
         {{3, none}, {10, 69.0}, clouded({1, 71.3}, 0.7), {10, 71.0}, {5, none}},
         {{true, 69, 4, 0}, {true, 71, 14, 0}, {false, 69, 16, 0}, {false, 71, 28, 0}}},
        {"an ensemble's new pitch: from its second block (its first note, with no history, at once)",
         ensemble,
         {{true, 69, 4, 0}, {true, 71, 15, 0}, {false, 69, 16, 0}, {false, 71, 27, 0}}},
        {"a provisional note held through a block read an octave under, unsure: one note",
         {{3, none}, {1, 72.0}, octaveunder, {9, 72.0}, {5, none}},
         {{true, 72, 4, 0}, {false, 72, 18, 0}}},
        {"a provisional note held through a drop-out of one block: one note",
         {{3, none}, {2, 74.0}, {1, none}, {9, 74.0}, {5, none}},
         {{true, 74, 4, 0}, {false, 74, 19, 0}}},
        {"a note gone out as it entered holds while what remains is still it, its rise over",
         risingrest(),
         {{true, 69, 4, 0}, {true, 72, 13, 0}, {false, 69, 20, 0}, {false, 72, 31, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(segment(r.script, true), r.expected);
    }
}

// Each of the live output's values changes what a script of blocks sends it, and never the
// file's notes.
TEST(Segment, EveryLiveValueMatters) {
    // What remains beside the sounding note rises 16 dB to 4 dB under the sound, at another note.
    const std::vector<stretch> entering = {
        {3, none}, withrest(8, 69.0, 72.0, -20.0), withrest(2, 69.0, 72.0, -4.0), {10, 72.0}, {5, none}};
    struct row {
        const char* name;
        double changed;
        std::vector<stretch> script;
    } rows[] = {
        {"livealt", 0.6, {{3, none}, withalt(1, 69.0, 76.0), {9, 69.0}, {5, none}}},
        {"livefall", 10.0, {{3, none}, {10, 69.0, -10.0}, {10, 71.0, -16.0}, {5, none}}},
        {"livecentre", 0.5, {{3, none}, {1, 67.55}, {9, 69.0}, {5, none}}},
        {"liveglide", 0.0, {{3, none}, {2, none, -16.0}, {1, 69.45, -10.0}, {9, 69.0}, {5, none}}},
        {"liveslide", 12.0, {{3, none}, {1, 67.45, -30.0}, {1, 68.0, -18.0}, {8, 69.0}, {5, none}}},
        {"liveclear", 0.0, {{3, none}, clouded({1, 70.3}, 0.7), {9, 69.0}, {5, none}}},
        {"liveclearcentre", 0.5, {{3, none}, clouded({1, 70.3}, 0.7), {9, 69.0}, {5, none}}},
        {"liveattack", 80.0, {{3, none}, clouded({1, 70.3}, 0.7), {9, 69.0}, {5, none}}},
        {"livechorus", 0.0, {{3, none}, {1, 69.0}, clouded({9, 69.0}, 0.8), clouded({10, 71.0}, 0.8), {5, none}}},
        {"livestrike", 0.0, {{3, none}, {6, 69.0, -10.0}, {4, 69.0, -25.0}, {8, 69.0, -10.0}, {5, none}}},
        {"liverest", 0.0, entering},
        {"liverestlevel", 2.0, entering},
        {"liverestrise", 20.0, entering},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const tsegknob* knob = segment_knob(r.name);
        ASSERT_NE(knob, nullptr);
        segtuning = tsegtuning{};
        const auto before = segment(r.script, true);
        const auto file = decisions(r.script);
        segtuning.*knob->value = r.changed;
        ASSERT_EQ(segment_invalid(segtuning), nullptr);
        EXPECT_NE(segment(r.script, true), before);
        EXPECT_EQ(decisions(r.script), file);
        segtuning = tsegtuning{};
    }
}

}  // namespace
