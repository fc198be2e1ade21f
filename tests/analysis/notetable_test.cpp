/*
 * Checks that note numbers and measured frequencies map to names and tempered frequencies built
 * from a twelve-entry octave table. The tests run correctnote on a filled-in record and read both
 * records afterwards: the measured one gains a name and number, the second one the tempered note.
 * Snapping multiplies the frequency by cctwo24 and takes the first tempered note at or above that
 * product, so middef_init comes before any use of the factor.
 */
#include "notes/notetable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The name, number, magnitude, velocity and mark are recognisable values, so a test can tell a
// field that was copied or left alone from one that was written.
tnpairs measured(double f) {
    tnpairs n{};
    std::strcpy(n.nname, "??");
    n.nfreq = f;
    n.nmag = 0.25;
    n.MIDIn = 7;
    n.MIDIv = 99;
    n.mark = true;
    return n;
}

// A measured frequency whose lowbound (frequency x cctwo24) is exactly `target`.
double with_lowbound(double target) {
    double f = target / cctwo24;
    // Division rounds, so multiplying back can miss the target by a last bit; stepping to
    // neighbouring doubles finds a frequency whose product is exact.
    for (int step = 0; step < 8 && f * cctwo24 != target; ++step) {
        f = std::nextafter(f, f * cctwo24 < target ? 1e9 : 0.0);
    }
    EXPECT_EQ(f * cctwo24, target);
    return f;
}

TEST(NoteTable, TableAndSnappingFactor) {
    const char* names[] = {"", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const double freqs[] = {0, 16.35, 17.32, 18.35, 19.45, 20.6, 21.83, 23.12, 24.5, 25.96, 27.5, 29.14, 30.87};
    for (int k = 1; k <= 12; ++k) {
        EXPECT_STREQ(npairs[k].nname, names[k]);
        EXPECT_EQ(npairs[k].nfreq, freqs[k]);
        EXPECT_EQ(npairs[k].MIDIn, 0);
    }
    EXPECT_EQ(lown, 16.35);
    EXPECT_EQ(hign, 30.87);
    middef_init();
    // The midpoint of C and C#, 16.835, over C# gives about 0.972.
    EXPECT_EQ(cctwo24, (16.35 + 17.32) / (2.0 * 17.32));
    EXPECT_NEAR(cctwo24, 0.9719977, 1e-7);
}

TEST(NoteTable, NamesAndFrequenciesOfNoteNumbers) {
    struct {
        int16_t nn;
        const char* name;
        double freq;
    } rows[] = {
        {60, "C4", 261.6},   {61, "C#4", 277.12}, {69, "A4", 440.0},    {0, "C-1", 8.175},
        {11, "B-1", 15.435}, {12, "C0", 16.35},   {127, "G9", 12544.0}, {23, "B0", 30.87},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(notename(r.nn), r.name) << r.nn;
        EXPECT_DOUBLE_EQ(notefreq(r.nn), r.freq) << r.nn;
    }
}

TEST(NoteTable, CorrectnoteSnapsToTheTemperedScale) {
    // Must run before the rows are built, because with_lowbound reads cctwo24.
    middef_init();
    struct {
        double f;
        const char* name;
        int midin;
        double tempered;
    } rows[] = {
        {440.0, "A4", 69, 440.0},
        {445.0, "A4", 69, 440.0},
        {452.6, "A4", 69, 440.0},
        {454.0, "A#4", 70, 466.24},
        {261.6, "C4", 60, 261.6},
        {with_lowbound(16.35), "C0", 12, 16.35},  // only a lowbound of exactly 16.35 gives C0
        {16.85, "C#0", 13, 17.32},
        {with_lowbound(30.87), "B0", 23, 30.87},  // the octave step is strict
        {with_lowbound(30.87 * 8), "B3", 59, 246.96},
        {30.88 / cctwo24, "C1", 24, 32.7},
        {2000.0, "B6", 95, 1975.68},
        {12543.0, "G9", 127, 12544.0},
        {13500.0, "G#9", 128, 13291.52},
        {17.32 * 1024.0, "C#1", 133, 17.32 * 1024.0},                    // C#10, cut to three characters
        {16.35 * 2048.0 / cctwo24 * 1.001, "C#1", 145, 17.32 * 2048.0},  // C#11
    };
    // For example, 452.6 becomes about 439.9 and stays A4, while 454.0 becomes about 441.3, passes
    // 440 and goes to A#4.
    for (const auto& r : rows) {
        tnpairs arg = measured(r.f);
        tnpairs corr{};
        correctnote(arg, corr);
        EXPECT_STREQ(arg.nname, r.name) << r.f;
        EXPECT_EQ(arg.MIDIn, r.midin) << r.f;
        EXPECT_EQ(arg.nfreq, r.f);
        EXPECT_STREQ(corr.nname, r.name) << r.f;
        EXPECT_EQ(corr.MIDIn, r.midin) << r.f;
        EXPECT_DOUBLE_EQ(corr.nfreq, r.tempered) << r.f;
        EXPECT_EQ(corr.nmag, 0.25);
        EXPECT_EQ(corr.MIDIv, 99);
        EXPECT_TRUE(corr.mark);
    }
}

TEST(NoteTable, EachNoteCatchesAboutHalfASemitoneEitherSide) {
    middef_init();
    // Starts at 13 because note 12's own 16.35 Hz has a product near 15.9, below the table.
    for (int16_t nn = 13; nn <= 127; ++nn) {
        const double f = notefreq(nn);
        for (double cents : {-49.0, 0.0, 49.0}) {
            tnpairs arg = measured(f * std::pow(2.0, cents / 1200.0));
            tnpairs corr{};
            correctnote(arg, corr);
            EXPECT_EQ(arg.MIDIn, nn) << nn << " " << cents;
            EXPECT_EQ(notename(nn), arg.nname) << nn;
        }
    }
}

TEST(NoteTable, BelowTheTableIsLowAndLeavesTheRestAlone) {
    middef_init();
    // The boundary lies near 16.82 Hz, so 16.8 is already LOW.
    for (double f : {0.0, 5.0, 16.8, 16.35 / cctwo24 * (1.0 - 1e-12), -3.0}) {
        tnpairs arg = measured(f);
        tnpairs corr = measured(1234.5);
        correctnote(arg, corr);
        EXPECT_STREQ(arg.nname, "LOW") << f;
        EXPECT_EQ(arg.MIDIn, 7);
        EXPECT_STREQ(corr.nname, "??");
        EXPECT_EQ(corr.nfreq, 1234.5);
    }
    // NaN fails every ordered comparison, yet must also end as LOW.
    tnpairs arg = measured(std::numeric_limits<double>::quiet_NaN());
    tnpairs corr = measured(1234.5);
    correctnote(arg, corr);
    EXPECT_STREQ(arg.nname, "LOW");
    EXPECT_EQ(corr.nfreq, 1234.5);
}

}  // namespace
