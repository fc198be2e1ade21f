// The built program run from the command line, as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/png.h"
#include "platform/pc/card.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;

namespace {

const std::string build = MIRELATH_BUILD_DIR;

struct run_result {
    int status;
    std::string out, err;
};

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(build + "/mirelath")) GTEST_SKIP() << "mirelath not built";
    }
    // Runs mirelath (or the program `exe`) in the temporary directory with `path` as PATH and
    // `env` ("NAME=value ...") added to its environment, input from /dev/null.
    run_result run(const std::string& args, const std::string& path = "", const std::string& exe = "",
                   const std::string& env = "") {
        const std::string p = path.empty() ? build + ":/usr/bin:/bin" : path;
        const std::string program = exe.empty() ? build + "/mirelath" : exe;
        const std::string cmd = "cd '" + dir.path().string() + "' && env " + env + "PATH='" + p +
                                "' SDL_AUDIODRIVER=none SDL_VIDEODRIVER=none '" + program + "' " + args +
                                " >out.txt 2>err.txt </dev/null";
        const int rc = std::system(cmd.c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, scoped_tempdir::read(dir.path() / "out.txt"),
                scoped_tempdir::read(dir.path() / "err.txt")};
    }
    std::string tones(const std::string& name, const std::string& notes, int rate = 22050) {
        const std::string cmd =
            "'" + build + "/make_tones' '" + (dir.path() / name).string() + "' " + std::to_string(rate) + " " + notes;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return (dir.path() / name).string();
    }
    std::string csv(const std::string& mid) {
        const std::string cmd =
            "midicsv '" + (dir.path() / mid).string() + "' > '" + (dir.path() / "csv.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "midicsv refused " << mid;
        return scoped_tempdir::read(dir.path() / "csv.txt");
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    scoped_tempdir dir{"program"};
};

TEST_F(Program, AToneSequenceYieldsItsNotes) {
    const std::string wav = tones("seq.wav", "72:0.6,0:0.3,76:0.6,0:0.3,79:0.6,0:0.3");
    const run_result r = run("--input '" + wav + "' --display none");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("dos error"), std::string::npos);  // the mixer utility was found
    const std::string events = csv("test.mid");
    // Each tone is found, in order, and each note ends.
    const size_t c = events.find("Note_on_c, 0, 72,");
    const size_t e = events.find("Note_on_c, 0, 76,");
    const size_t g = events.find("Note_on_c, 0, 79,");
    ASSERT_NE(c, std::string::npos) << events;
    ASSERT_NE(e, std::string::npos) << events;
    ASSERT_NE(g, std::string::npos) << events;
    EXPECT_LT(c, e);
    EXPECT_LT(e, g);
    EXPECT_GE(count(events, "Note_off_c, 0, 72,"), 1);
    EXPECT_NE(r.err.find("wrote test.mid"), std::string::npos) << r.err;
}

TEST_F(Program, TheBundledExampleGivesTheMelodyThatWasPlayed) {
    const run_result r =
        run("--input '" + std::string(MIRELATH_SOURCE_DIR) + "/examples/melody.wav' --display none --png screen.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.path() / "screen.png"));
    const std::string events = csv("test.mid");
    std::string played;
    for (size_t at = events.find("Note_on_c, 0, "); at != std::string::npos; at = events.find("Note_on_c, 0, ", at + 1))
        played += events.substr(at + 14, 2) + " ";
    EXPECT_EQ(played, "72 74 76 72 72 74 76 72 76 77 79 76 77 79 ");
}

TEST_F(Program, SilenceYieldsAValidFileWithoutNotes) {
    const std::string wav = tones("quiet.wav", "0:2");
    const run_result r = run("--input '" + wav + "' --display none");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string events = csv("test.mid");
    EXPECT_EQ(count(events, "Note_on_c"), 0);
    EXPECT_NE(events.find("Control_c, 0, 123, 0"), std::string::npos);
    EXPECT_NE(events.find("End_of_file"), std::string::npos);
}

// A clarinet rendered by a software synthesiser (a General MIDI sound font) playing D4 F4 A4
// G4 A4 D5, starting at 0.30, 0.69, 1.08, 1.47, 1.76 and 2.05 s, detached by 40 ms.
TEST_F(Program, InPitchModeARenderedClarinetGivesItsPhraseAtItsTimes) {
    const std::string wav = std::string(MIRELATH_SOURCE_DIR) + "/tests/data/clarinet_phrase.wav";
    const run_result r = run("--input '" + wav + "' --display none --analysis pitch");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string events = csv("test.mid");
    const int notes[] = {62, 65, 69, 67, 69, 74};
    const double onsets[] = {0.30, 0.69, 1.08, 1.47, 1.76, 2.05};
    const double tick = 256.0 / (pc::card_default_rate_hz);  // one block
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // "2, TICK, Note_on_c, 0, NOTE, VELOCITY", then that note's note-off, before the next.
        const size_t on = events.find("Note_on_c, 0, " + std::to_string(notes[i]) + ",", at);
        ASSERT_NE(on, std::string::npos) << events;
        const size_t line = events.rfind('\n', on) + 1;
        const int t = std::stoi(events.substr(events.find(", ", line) + 2));
        EXPECT_NEAR(t * tick, onsets[i], 0.05);
        const size_t off = events.find("Note_off_c, 0, " + std::to_string(notes[i]) + ",", on);
        ASSERT_NE(off, std::string::npos) << events;
        EXPECT_EQ(events.find("Note_on_c", on + 1), i < 5 ? events.find("Note_on_c", off) : std::string::npos);
        at = off;
    }
    EXPECT_EQ(count(events, "Note_on_c"), 6) << events;

    // The option only puts the choice in the program's environment: the variable alone gives
    // the same file.
    const std::string first = scoped_tempdir::read(dir.path() / "test.mid");
    const run_result e = run("--input '" + wav + "' --display none", "", "", "MIRELATH_ANALYSIS=pitch ");
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(scoped_tempdir::read(dir.path() / "test.mid"), first);
}

// MIRELATH_MIDI_TRACE: what a live port hears, each message with the blocks taken when it left.
// In pitch mode the clarinet's note-ons that stand leave in the file's order with its keys, each
// once the block it is stamped at is taken and at most four blocks later (a note out of silence
// from its first block after its stamp, a note entering under the last one as soon as it is read
// beside it, which may be the stamp's own; its velocity the level heard so far, at most the
// file's); the run ends with the closing all-notes-off; and a second run sends the same at the
// same blocks.
TEST_F(Program, TheMidiTraceHoldsTheLiveEventsAtTheBlocksTheyLeft) {
    const std::string wav = std::string(MIRELATH_SOURCE_DIR) + "/tests/data/clarinet_phrase.wav";
    struct sent {
        long blocks;
        std::string bytes;
    };
    auto trace_of = [&] {
        std::vector<sent> out;
        std::istringstream in(scoped_tempdir::read(dir.path() / "trace.txt"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream w(line);
            sent s{};
            unsigned long long ns = 0;
            w >> s.blocks >> ns;
            std::getline(w, s.bytes);
            out.push_back(s);
        }
        return out;
    };
    const run_result r =
        run("--input '" + wav + "' --display none --analysis pitch", "", "", "MIRELATH_MIDI_TRACE=trace.txt ");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<sent> first = trace_of();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().bytes, " b0 7b 00");

    // The file's note-ons, "2, TICK, Note_on_c, 0, NOTE, VELOCITY", against the trace's.
    std::vector<std::pair<long, std::string>> filed;
    std::istringstream csvin(csv("test.mid"));
    for (std::string line; std::getline(csvin, line);) {
        int track = 0, channel = 0, note = 0, velocity = 0;
        long tick = 0;
        char kind[32] = {};
        if (std::sscanf(line.c_str(), "%d, %ld, %31[^,], %d, %d, %d", &track, &tick, kind, &channel, &note,
                        &velocity) == 6 &&
            std::string(kind) == "Note_on_c") {
            char hex[16];
            std::snprintf(hex, sizeof hex, " 90 %02x %02x", note, velocity);
            filed.emplace_back(tick, hex);
        }
    }
    // The note-ons that stand: an early call taken back (its note-off within two blocks, in the
    // block of the next note-on) is left out, one at most.
    std::vector<const sent*> ons;
    int revised = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        const sent& s = first[i];
        if (s.bytes.rfind(" 90 ", 0) != 0) continue;
        const std::string off = " 80 " + s.bytes.substr(4, 2);
        bool takenback = false;
        for (size_t j = i + 1; j < first.size() && first[j].blocks <= s.blocks + 2; ++j)
            if (first[j].bytes.rfind(off, 0) == 0)
                for (size_t k = j + 1; k < first.size() && first[k].blocks == first[j].blocks; ++k)
                    takenback = takenback || first[k].bytes.rfind(" 90 ", 0) == 0;
        if (takenback) {
            ++revised;
            continue;
        }
        ons.push_back(&s);
    }
    EXPECT_LE(revised, 1);
    ASSERT_EQ(ons.size(), filed.size());
    ASSERT_EQ(filed.size(), 6u);
    for (size_t i = 0; i < ons.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ons[i]->bytes.substr(0, 6), filed[i].second.substr(0, 6));
        EXPECT_LE(std::stoi(ons[i]->bytes.substr(7), nullptr, 16), std::stoi(filed[i].second.substr(7), nullptr, 16));
        EXPECT_GE(ons[i]->blocks, filed[i].first);
        EXPECT_LE(ons[i]->blocks, filed[i].first + 5);
    }
    for (size_t i = 1; i < first.size(); ++i) EXPECT_GE(first[i].blocks, first[i - 1].blocks);

    ASSERT_EQ(
        run("--input '" + wav + "' --display none --analysis pitch", "", "", "MIRELATH_MIDI_TRACE=trace.txt ").status,
        0);
    const std::vector<sent> second = trace_of();
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(second[i].blocks, first[i].blocks);
        EXPECT_EQ(second[i].bytes, first[i].bytes);
    }
}

// The gain ahead of the card: in pitch mode a take at -30 dBFS peak is brought up to where its
// loud twin lies and gives the loud twin's file to the byte (the summary says by how much);
// the designed analysis hears it as it is unless a gain is asked for.
TEST_F(Program, AQuietTakeIsBroughtUpAheadOfTheCardInPitchMode) {
    const std::string notes = "72:0.5,0:0.2,76:0.4,74:0.4,0:0.3,79:0.6,0:0.3";
    auto make = [&](const std::string& name, const char* amplitude) {
        const std::string cmd = "MAKE_TONES_AMPLITUDE=" + std::string(amplitude) + " '" + build + "/make_tones' '" +
                                (dir.path() / name).string() + "' 22050 " + notes;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return (dir.path() / name).string();
    };
    const std::string loud = make("loud.wav", "0.891");     // -1 dBFS
    const std::string quiet = make("quiet.wav", "0.0282");  // -31 dBFS
    auto file_of = [&](const std::string& args, const std::string& expect_in_summary) {
        const run_result r = run(args + " --display none");
        EXPECT_EQ(r.status, 0) << r.err;
        if (expect_in_summary.empty())
            EXPECT_EQ(r.err.find("input gain"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(expect_in_summary), std::string::npos) << r.err;
        return scoped_tempdir::read(dir.path() / "test.mid");
    };
    const std::string pitch_loud = file_of("--input '" + loud + "' --analysis pitch", "");
    EXPECT_EQ(count(csv("test.mid"), "Note_on_c"), 4);
    EXPECT_EQ(file_of("--input '" + quiet + "' --analysis pitch", "; input gain +30.0 dB"), pitch_loud);
    EXPECT_NE(file_of("--input '" + quiet + "' --analysis pitch --gain off", ""), pitch_loud);
    const std::string poles_quiet = file_of("--input '" + quiet + "'", "");
    EXPECT_EQ(file_of("--input '" + quiet + "' --gain off", ""), poles_quiet);
    EXPECT_NE(file_of("--input '" + quiet + "' --gain 30", "; input gain +30.0 dB"), poles_quiet);
}

TEST_F(Program, TheDesignedAnalysisIsTheDefaultByteForByte) {
    const std::string wav = tones("seq.wav", "72:0.6,0:0.3,76:0.6");
    ASSERT_EQ(run("--input '" + wav + "' --display none").status, 0);
    const std::string plain = scoped_tempdir::read(dir.path() / "test.mid");
    ASSERT_EQ(run("--input '" + wav + "' --display none --analysis poles").status, 0);
    EXPECT_EQ(scoped_tempdir::read(dir.path() / "test.mid"), plain);
    ASSERT_EQ(run("--input '" + wav + "' --display none --analysis pitch").status, 0);
    EXPECT_NE(scoped_tempdir::read(dir.path() / "test.mid"), plain);
}

// A pitch-mode file plays at the speed it was heard (a tick of one block at the card's rate)
// unless the fixed tempo is asked for; the designed analysis keeps the fixed tempo.
TEST_F(Program, InPitchModeTheFileHasTheBlockTempo) {
    const std::string wav = tones("seq.wav", "72:0.6,0:0.3,76:0.6");
    const struct {
        const char* args;
        const char* env;
        const char* tempo;
    } cases[] = {
        {"--analysis pitch", "", "1, 0, Tempo, 238154\n"},
        {"", "MIRELATH_ANALYSIS=pitch ", "1, 0, Tempo, 238154\n"},
        {"--analysis pitch --tempo fixed", "", "1, 0, Tempo, 500000\n"},
        {"--tempo=fixed --analysis pitch", "MIRELATH_TEMPO=block ", "1, 0, Tempo, 500000\n"},
        {"", "", "1, 0, Tempo, 500000\n"},
        {"--analysis poles", "", "1, 0, Tempo, 500000\n"},
        {"--analysis poles --tempo block", "", "1, 0, Tempo, 238154\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env) + c.args);
        fs::remove(dir.path() / "test.mid");
        const run_result r = run("--input '" + wav + "' --display none " + c.args, "", "", c.env);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string events = csv("test.mid");
        EXPECT_NE(events.find(c.tempo), std::string::npos) << events;
        EXPECT_EQ(count(events, "Tempo,"), 1) << events;
    }
}

// Audio piped in on standard input: the same stream is no keyboard, so its bytes are heard to
// the end and none of them is taken for a key (a quit, the menu).
TEST_F(Program, AudioOnStandardInputIsHeardToItsEnd) {
    const std::string wav = tones("seq.wav", "72:0.6,0:0.3,76:0.6,0:0.3,79:0.6");
    const std::string cmd = "cd '" + dir.path().string() + "' && cat seq.wav | env PATH='" + build +
                            ":/usr/bin:/bin' SDL_AUDIODRIVER=none SDL_VIDEODRIVER=none '" + build +
                            "/mirelath' --input /dev/stdin --display none >out.txt 2>err.txt";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0) << scoped_tempdir::read(dir.path() / "err.txt");
    const std::string events = csv("test.mid");
    for (const char* note : {"Note_on_c, 0, 72,", "Note_on_c, 0, 76,", "Note_on_c, 0, 79,"})
        EXPECT_NE(events.find(note), std::string::npos) << note << "\n" << events;
}

// The earlier file is replaced only by one whose bytes are on the disk: the private file is
// synced before it takes the target's name. Seen from outside through the system calls.
TEST_F(Program, TheFileIsOnTheDiskBeforeItReplacesTheOldOne) {
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
    const std::string cmd = "cd '" + dir.path().string() + "' && env PATH='" + build +
                            ":/usr/bin:/bin' SDL_AUDIODRIVER=none SDL_VIDEODRIVER=none "
                            // the leak checker of a sanitizer build cannot run under a tracer
                            "ASAN_OPTIONS=detect_leaks=0 strace -f -qq "
                            "-o trace.txt -e trace=fsync,fdatasync,rename,renameat,renameat2 '" +
                            build +
                            "/mirelath' --input tone:440:0.5 --display none </dev/null "
                            ">out.txt 2>err.txt";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << scoped_tempdir::read(dir.path() / "err.txt");
    const std::string trace = scoped_tempdir::read(dir.path() / "trace.txt");
    const size_t renamed = trace.find("\"test.mid\")");
    ASSERT_NE(renamed, std::string::npos) << trace;
    const size_t synced = trace.rfind("sync(", renamed);
    EXPECT_NE(synced, std::string::npos) << trace;
}

// The summary counts the note-ons of the file it names, in words that fit the count.
TEST_F(Program, TheSummaryCountsTheNoteOnsOfTheFile) {
    const struct {
        const char* notes;
        const char* said;
    } cases[] = {{"0:1", "; 0 note-ons;"}, {"72:1", "; 1 note-on;"}, {"72:0.6,0:0.3,76:0.6", "; 2 note-ons;"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notes);
        const std::string wav = tones("in.wav", c.notes);
        const run_result r = run("--input '" + wav + "' --display none");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// A single instrument through the designed analysis comes out as a shower of short notes (one
// for each strong partial, a new one at each change of the model): more than 8 note-ons a
// second of the sound it analysed, and one line after the summary says which analysis fits.
TEST_F(Program, TooManyNotesForAMelodySuggestThePitchAnalysis) {
    const std::string clarinet = std::string(MIRELATH_SOURCE_DIR) + "/tests/data/clarinet_phrase.wav";
    const std::string melody = std::string(MIRELATH_SOURCE_DIR) + "/examples/melody.wav";
    std::string steps;  // a sine scale at 5 notes a second
    for (int n = 60; n < 70; ++n) steps += (steps.empty() ? "" : ",") + std::to_string(n) + ":0.2";
    const std::string scale = tones("scale.wav", steps);
    const std::string hint = " are more than a melody holds; for one instrument or voice, try --analysis pitch\n";
    const struct {
        std::string args;
        bool hinted;
    } cases[] = {
        {"--input '" + clarinet + "'", true},  // 106 note-ons in 2.4 s
        {"--input '" + clarinet + "' --analysis pitch", false},
        {"--input '" + melody + "'", false},  // 14 in 5.7 s
        {"--input '" + scale + "'", false},   // 13 in 1.7 s: 7.7 a second, just within the rule
        {"--input tone:440:0.5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const run_result r = run(c.args + " --display none");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_NE(r.err.find("; wrote test.mid\n"), std::string::npos) << r.err;
        EXPECT_EQ(count(r.err, "\n"), c.hinted ? 2 : 1) << r.err;
        if (!c.hinted) continue;
        // The last line, after the summary: the note-ons, the sound, the rate.
        const size_t line = r.err.find("; wrote test.mid\n") + 17;
        EXPECT_EQ(r.err.substr(line, 10), "mirelath: ") << r.err;
        EXPECT_NE(r.err.find(" note-ons in ", line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" s of sound (", line), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << r.err;
    }
}

TEST_F(Program, BadInputsAndOptionsAreOneLineErrorsAndWriteNothing) {
    tones("notes.wav", "--text");  // a text file with an audio name
    struct Case {
        std::string args, message;
        int status;
    };
    const Case cases[] = {
        {"--input missing.wav", "missing.wav", 1},
        {"--input notes.wav", "notes.wav", 1},
        {"--frobnicate", "unknown option --frobnicate", 2},
    };
    for (const Case& c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "test.mid")) << c.args;
    }
}

// Whatever can be known before the machine starts is checked then: one line, exit 2, nothing
// written, no mixer command run.
TEST_F(Program, OptionsThatCannotWorkAreRefusedBeforeAnythingStarts) {
    const std::string wav = tones("short.wav", "72:0.3");
    const auto log = dir.path() / "mixer.log";
    scoped_tempdir::write_script(dir.path() / "pas.exe", "echo \"$*\" >> '" + log.string() + "'");
    ASSERT_EQ(mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);
    std::ofstream(dir.path() / "plain") << "x";
    struct Case {
        std::string args, message;
    };
    const std::string in = "--input '" + wav + "' --display none ";
    const Case cases[] = {
        {in + "--heap 10", "mirelath: --heap 10 is too small: start-up needs 13296 bytes"},
        {in + "--heap 1000", "mirelath: --heap 1000 is too small: start-up needs 13296 bytes"},
        {in + "--heap 13295", "mirelath: --heap 13295 is too small: start-up needs 13296 bytes"},
        {in + "--heap 16383 --heap-base 0x2E00", "mirelath: --heap 16383 is too small: start-up needs 16384 bytes"},
        {in + "--png nodir/s.png", "mirelath: --png nodir/s.png: cannot write there: No such file or directory"},
        {in + "--png plain/s.png", "mirelath: --png plain/s.png: cannot write there: Not a directory"},
        {in + "--png pipe.png", "mirelath: --png pipe.png: not a regular file"},
        {in + "--png .", "mirelath: --png .: not a regular file"},
        {in + "--irq 99", "mirelath: --irq must be an interrupt line from 0 to 15, not 99"},
        {in + "--dma 9", "mirelath: --dma must be a DMA channel from 0 to 7, not 9"},
        {"--input tone:nan:1", "mirelath: --input tone:nan:1: the tone's frequency must be a number"},
        {"--input tone:440:nan", "mirelath: --input tone:440:nan: the tone's length must be"},
        {"--input tone:8062.1:1", "mirelath: --input tone:8062.1:1: the tone's frequency must be"},
        {"--input tone:0.5:1", "mirelath: --input tone:0.5:1: the tone's frequency must be"},
        {in + "--midi-out coreaudio",
         "mirelath: --midi-out must be alsa or jack, with :DESTINATION if wanted, not coreaudio\n"},
        {in + "--midi-out fluidsynth-midi:midi_00 x",
         "mirelath: --midi-out must be alsa or jack, with :DESTINATION if wanted, not fluidsynth-midi:midi_00\n"},
        {"short.wav --display none", "mirelath: short.wav is an audio file: give it as --input short.wav"},
        {"--display none x '" + wav + "'", "mirelath: " + wav + " is an audio file: give it as --input " + wav},
    };
    for (const Case& c : cases) {
        const run_result r = run(c.args, dir.path().string() + ":" + build + ":/usr/bin:/bin");
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
        EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_FALSE(fs::exists(dir.path() / "test.mid")) << c.args;
    }
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(dir.path() / "nodir"));
}

// A word without an option opens the start-up menu, as designed, unless it names an audio
// file and no input is given: then the run would capture live instead of reading it.
TEST_F(Program, OnlyABareAudioFileIsRefused) {
    const std::string wav = tones("short.wav", "72:0.3");
    fs::copy_file(wav, dir.path() / "it's short.wav");
    tones("notes.wav", "--text");  // not audio, whatever its name says
    const auto log = dir.path() / "mixer.log";
    scoped_tempdir::write_script(dir.path() / "pas.exe", "echo \"$*\" >> '" + log.string() + "'");
    const struct {
        const char* args;
        int status;
        const char* err;         // a part of the error stream
        bool mixer, menu, file;  // the mixer utility ran; the start-up menu; test.mid written
    } cases[] = {
        {"short.wav", 2, "mirelath: short.wav is an audio file: give it as --input short.wav (", false, false, false},
        {"\"it's short.wav\"", 2,
         "mirelath: it's short.wav is an audio file: give it as --input 'it'\\''s short.wav' (", false, false, false},
        {"--input short.wav x", 0, "wrote test.mid", true, true, true},
        {"--input short.wav short.wav", 0, "wrote test.mid", true, true, true},
        {"--input=tone:440:0.3 short.wav", 0, "wrote test.mid", true, true, true},
        {"notes.wav", 1, "no live input device", false, false, false},
        {"missing.wav", 1, "no live input device", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove(log);
        fs::remove(dir.path() / "test.mid");
        const run_result r =
            run(std::string(c.args) + " --display none", dir.path().string() + ":" + build + ":/usr/bin:/bin");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(log), c.mixer);
        EXPECT_EQ(r.out.find("sample rate:") != std::string::npos, c.menu) << r.out;
        EXPECT_EQ(fs::exists(dir.path() / "test.mid"), c.file);
    }
}

// The smallest heap the refusal names is the one the program starts with.
TEST_F(Program, TheSmallestHeapStarts) {
    const std::string wav = tones("short.wav", "72:0.3");
    for (const char* heap : {"--heap 13296", "--heap 16384 --heap-base 0x2E00"}) {
        fs::remove(dir.path() / "test.mid");
        const run_result r = run("--input '" + wav + "' --display none --png s.png " + heap);
        EXPECT_EQ(r.status, 0) << heap << "\n" << r.err;
        EXPECT_EQ(r.out, "") << heap;  // no graphics error, no memory message
        EXPECT_TRUE(fs::exists(dir.path() / "s.png")) << heap;
        EXPECT_NE(csv("test.mid").find("End_of_file"), std::string::npos) << heap;
    }
}

TEST_F(Program, DashHIsHelpAndStatesTheSmallestHeap) {
    for (const char* h : {"-h", "--help"}) {
        const run_result r = run(h);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: mirelath", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("(default 100000, at least 13296)"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// A name from outside reaches the terminal with its control bytes shown, not sent.
TEST_F(Program, NamesAreShownWithTheirControlBytesEscaped) {
    const run_result r = run("--input \"$(printf 'evil\\033]0;owned\\007.wav')\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("evil\\x1b]0;owned\\x07.wav"), std::string::npos) << r.err;
}

TEST_F(Program, WithoutACardTheBoardTextAndNothingElse) {
    const auto log = dir.path() / "mixer.log";
    scoped_tempdir::write_script(dir.path() / "pas.exe", "echo \"$*\" >> '" + log.string() + "'");
    const run_result r = run("", dir.path().string() + ":" + build + ":/usr/bin:/bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no live input device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--input FILE"), std::string::npos) << r.err;
    EXPECT_EQ(r.out,
              "Pro Audio Spectrum Board not responding\n"
              "Mirelath requires the dma / interrupt scheme of PAS16 to function\n"
              "future versions may accept other inputs. Please stay tuned!\n"
              "this message stays till you hit <enter>\n");
    EXPECT_FALSE(fs::exists(log));  // no mixer command
    EXPECT_FALSE(fs::exists(dir.path() / "test.mid"));
}

// A live input whose device cannot open: the sound library's own lines stay off the error
// stream, and every live case gives the one line with the way on. The library is made to fail
// the same on any machine by a configuration whose default device is of no known type.
TEST_F(Program, ALiveInputWithoutADeviceIsOneHelpfulLine) {
    std::ofstream(dir.path() / "asound.conf") << "pcm.!default { type nosuchtype }\n";
    const std::string env = "SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH='" + (dir.path() / "asound.conf").string() + "'";
    for (const char* args : {"", "--input live", "--input live:nosuch"}) {
        SCOPED_TRACE(args);
        const run_result r = run(std::string(args) + " --display none", "", "", env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("mirelath: ", 0), 0u) << r.err;
        EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
        EXPECT_NE(r.err.find("; give a sound file with --input FILE, or see --help\n"), std::string::npos) << r.err;
    }
}

TEST_F(Program, WithoutTheUtilityTheErrorLineSevenTimesThenOnceAtTheEnd) {
    const std::string wav = tones("short.wav", "72:0.5");
    // A copy of the program with its graphics driver beside it, but no pas.exe there, in the
    // current folder or along PATH.
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    fs::copy_file(build + "/EGAVGA.BGI", bin / "EGAVGA.BGI");
    fs::copy_file(build + "/mirelath", bin / "mirelath");
    const run_result r = run("--input '" + wav + "' --display none", "/usr/bin:/bin", (bin / "mirelath").string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.out, "dos error 2 executing pas *\n"), 8) << r.out;
    EXPECT_EQ(r.out.find("Graphics error"), std::string::npos) << r.out;
    EXPECT_NE(csv("test.mid").find("Note_on_c, 0, 72,"), std::string::npos);  // capture ran
}

// The program's own files lie next to it: the built program run from another folder, and the
// installed one in a folder whose path is longer than the original machine's 79 characters,
// find them without PATH's help.
TEST_F(Program, ItsOwnFilesAreFoundFromAnyFolderBuiltOrInstalled) {
    const std::string wav = tones("short.wav", "72:0.5");
    const fs::path prefix = dir.path() / std::string(60, 'd') / std::string(60, 'e') / "prefix";
    const std::string install = "cmake --install '" + build + "' --prefix '" + prefix.string() + "' >install.txt 2>&1";
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && " + install).c_str()), 0)
        << scoped_tempdir::read(dir.path() / "install.txt");
    const std::string installed = (prefix / "bin" / "mirelath").string();
    ASSERT_GT(installed.size(), 79u);
    for (const std::string& exe : {build + "/mirelath", installed}) {
        fs::remove(dir.path() / "screen.png");
        fs::remove(dir.path() / "test.mid");
        const run_result r = run("--input '" + wav + "' --display none --png screen.png", "/usr/bin:/bin", exe);
        ASSERT_EQ(r.status, 0) << exe << "\n" << r.err;
        EXPECT_EQ(r.out.find("dos error"), std::string::npos) << exe << "\n" << r.out;
        EXPECT_EQ(r.out.find("Graphics error"), std::string::npos) << exe << "\n" << r.out;
        EXPECT_TRUE(fs::exists(dir.path() / "screen.png")) << exe;
        EXPECT_NE(csv("test.mid").find("Note_on_c, 0, 72,"), std::string::npos) << exe;
    }
}

// The installed tree: the program in bin, its graphics driver in share/mirelath (not beside the
// program), its manual page where man looks for it, and the documents; the manual page reads.
TEST_F(Program, TheInstalledTreeHoldsTheDriverTheManualAndTheDocuments) {
    const fs::path prefix = dir.path() / "prefix";
    const std::string install = "cmake --install '" + build + "' --prefix '" + prefix.string() + "' >install.txt 2>&1";
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && " + install).c_str()), 0)
        << scoped_tempdir::read(dir.path() / "install.txt");
    const struct {
        const char* path;
        bool there;
    } files[] = {
        {"bin/mirelath", true},
        {"bin/pas.exe", true},
        {"share/mirelath/EGAVGA.BGI", true},
        {"bin/EGAVGA.BGI", false},
        {"share/man/man1/mirelath.1", true},
        {"share/doc/mirelath/README.md", true},  // its links to docs/ hold where installed
        {"share/doc/mirelath/docs/pitch-analysis.md", true},
        {"share/doc/mirelath/docs/pictures/roll.png", true},
        {"share/doc/mirelath/docs/mirelath.1", false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(fs::is_regular_file(prefix / f.path), f.there);
    }

    // The driver is found there from another folder: the picture is drawn.
    const std::string wav = tones("short.wav", "72:0.5");
    const run_result r = run("--input '" + wav + "' --display none --png x.png", "/usr/bin:/bin",
                             (prefix / "bin" / "mirelath").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Graphics error"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "x.png"));

    // The manual page as a reader shows it: man where it is there, else groff, else its source.
    const std::string page = (prefix / "share/man/man1/mirelath.1").string();
    const std::string shown = (dir.path() / "man.txt").string();
    std::string reader;
    if (std::system("command -v man >/dev/null 2>&1") == 0) {
        reader = "MANWIDTH=80 man -l '" + page + "'";
    } else if (std::system("command -v groff >/dev/null 2>&1") == 0) {
        reader = "groff -man -Tutf8 '" + page + "'";
    } else {
        reader = "cat '" + page + "'";
    }
    ASSERT_EQ(std::system((reader + " >'" + shown + "' 2>&1").c_str()), 0) << reader;
    const std::string text = scoped_tempdir::read(shown);
    for (const char* part : {"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "analysis", "PARAGRAPH"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(text.find(part), std::string::npos) << text.substr(0, 400);
    }
    EXPECT_EQ(text.find("warning"), std::string::npos) << text.substr(0, 400);
}

// Every option the help names is in the manual page and in the README, so neither falls behind
// the program.
TEST_F(Program, TheManualAndTheReadmeNameEveryOptionTheHelpNames) {
    const run_result r = run("--help");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto part_of_a_word = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
    // Where `word` stands whole in `text`, not as a piece of a longer option.
    const auto names = [&](const std::string& text, const std::string& word) {
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            const size_t end = at + word.size();
            if ((at == 0 || !part_of_a_word(text[at - 1])) && (end == text.size() || !part_of_a_word(text[end]))) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> options;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0) continue;  // the options' own lines, not their wrapped text
        // The option's words stand before its description, each "-x" or "--word".
        std::istringstream head(line.substr(0, line.find("   ", 2)));
        for (std::string word; head >> word;) {
            if (word.back() == ',') word.pop_back();
            if (word.size() < 2 || word[0] != '-' || word == "--") continue;
            const size_t stop = word.find_first_of("[=");
            options.push_back(word.substr(0, stop));
        }
    }
    ASSERT_GE(options.size(), 10u) << r.out;
    std::string page = scoped_tempdir::read(fs::path(MIRELATH_SOURCE_DIR) / "docs" / "mirelath.1");
    for (size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) page.erase(at, 1);
    const std::string readme = scoped_tempdir::read(fs::path(MIRELATH_SOURCE_DIR) / "README.md");
    for (const std::string& option : options) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(names(page, option)) << "not in docs/mirelath.1";
        EXPECT_TRUE(names(readme, option)) << "not in README.md";
    }
}

// The README's and the documents' links to other files of the tree lead to files that are there.
TEST_F(Program, TheDocumentsLinksLeadToFilesOfTheTree) {
    const fs::path top = MIRELATH_SOURCE_DIR;
    std::vector<fs::path> documents = {top / "README.md"};
    for (const auto& entry : fs::directory_iterator(top / "docs")) {
        if (entry.path().extension() == ".md") documents.push_back(entry.path());
    }
    int links = 0;
    for (const fs::path& document : documents) {
        const std::string text = scoped_tempdir::read(document);
        for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
            const size_t end = text.find(')', at);
            ASSERT_NE(end, std::string::npos) << document;
            const std::string target = text.substr(at + 2, end - at - 2);
            if (target.rfind("http", 0) == 0 || target.rfind('#', 0) == 0) continue;
            SCOPED_TRACE(document.filename().string() + " -> " + target);
            EXPECT_TRUE(fs::is_regular_file(document.parent_path() / target.substr(0, target.find('#'))));
            ++links;
        }
    }
    EXPECT_GE(links, 8);  // the README's own links at least
}

// Without its graphics driver anywhere the program still runs, and says once that the picture
// it was asked for will not come.
TEST_F(Program, NoGraphicsMeansNoPictureAndItSaysSo) {
    const std::string wav = tones("short.wav", "72:0.5");
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    fs::copy_file(build + "/mirelath", bin / "mirelath");
    fs::copy_file(build + "/pas.exe", bin / "pas.exe");
    const run_result r =
        run("--input '" + wav + "' --display none --png screen.png", "/usr/bin:/bin", (bin / "mirelath").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Graphics error:Device driver file not found (EGAVGA.BGI)"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.err, "no picture will be written to screen.png"), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "screen.png"));
    EXPECT_NE(csv("test.mid").find("Note_on_c, 0, 72,"), std::string::npos);
}

// The test tone (half of full scale) lies far above the level view's height: its trace stays
// on the view's top row instead of leaving the view empty.
TEST_F(Program, ALoudInputShowsInTheLevelView) {
    const run_result r = run("--input tone:440:1 --display none --png s.png");
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::string why;
    ASSERT_TRUE(host::png_read_rgb((dir.path() / "s.png").string(), w, h, rgb, why)) << why;
    ASSERT_EQ(w, 640);
    // The level view is (1, 250)-(480, 329); its trace is red (170, 0, 0).
    int top = 0;
    for (int x = 1; x <= 480; ++x) {
        const uint8_t* p = &rgb[(250 * static_cast<size_t>(w) + x) * 3];
        if (p[0] == 170 && p[1] == 0 && p[2] == 0) ++top;
    }
    EXPECT_GT(top, 40);  // a second of blocks, one column each
}

// The program on a terminal of its own: its standard input, output and error.
class terminal_run {
  public:
    terminal_run(const fs::path& dir, const std::vector<std::string>& args) {
        struct winsize ws {};
        ws.ws_row = 50;
        ws.ws_col = 100;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(120);
            setenv("PATH", (build + ":/usr/bin:/bin").c_str(), 1);
            setenv("SDL_AUDIODRIVER", "none", 1);
            setenv("SDL_VIDEODRIVER", "none", 1);
            const std::string prog = build + "/mirelath";
            std::vector<char*> argv{const_cast<char*>(prog.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(121);
        }
        if (pid_ > 0) fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~terminal_run() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return pid_ > 0; }
    // Waits (at most 20 s) until the terminal has shown `text`.
    bool wait_for(const std::string& text) {
        return until([&] { return shown_.find(text) != std::string::npos; });
    }
    void type(const std::string& keys) {
        if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE();
    }
    // The exit status; -1 when the program had not ended within 20 s (it is then killed).
    int wait_exit() {
        int st = 0;
        if (!until([&] { return waitpid(pid_, &st, WNOHANG) == pid_; })) return -1;
        ended_ = true;
        pump();
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    const std::string& shown() const { return shown_; }

  private:
    template <class F>
    bool until(F done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void pump() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master_, buf, sizeof buf)) > 0) shown_.append(buf, static_cast<size_t>(n));
    }
    pid_t pid_ = -1;
    int master_ = -1;
    bool ended_ = false;
    std::string shown_;
};

// Sound is read from standard input only when something is piped in: the terminal would give
// keys, never sound, and the run would wait for ever.
TEST_F(Program, StandardInputAsTheTerminalIsNoAudioInput) {
    for (const char* input : {"/dev/stdin", "-"}) {
        SCOPED_TRACE(input);
        terminal_run t(dir.path(), {"--input", input, "--display", "none"});
        ASSERT_TRUE(t.started());
        EXPECT_EQ(t.wait_exit(), 2) << t.shown();
        EXPECT_NE(t.shown().find("mirelath: --input /dev/stdin: standard input is the terminal, not sound; "
                                 "pipe the audio in (cat song.wav | mirelath --input -)"),
                  std::string::npos)
            << t.shown();
        EXPECT_FALSE(fs::exists(dir.path() / "test.mid"));
    }
}

// An endless tone is heard at the speed of its sound, as live input is: the take it gives
// never holds more sound than the time the run lasted.
TEST_F(Program, AnEndlessToneRunsAtTheSpeedOfItsSound) {
    const auto began = std::chrono::steady_clock::now();
    terminal_run t(dir.path(), {"--input", "tone:523", "--display", "none"});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(" 1 note ")) << t.shown();  // the progress line: the note is on
    t.type("q");
    ASSERT_EQ(t.wait_exit(), 0) << t.shown();
    const double lasted = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::string events = csv("test.mid");
    ASSERT_NE(events.find("Note_on_c, 0, 72,"), std::string::npos) << events;
    const size_t end = events.find(", End_track", events.find("2, 0, Start_track"));
    ASSERT_NE(end, std::string::npos) << events;
    const long ticks = std::stol(events.substr(events.rfind('\n', end) + 4));
    const double block = 256.0 * 74 / 1193180;
    EXPECT_LE(ticks * block, lasted) << events;
}

TEST_F(Program, InterruptDuringARealPacedRunStillWritesTheFile) {
    // The error stream on a terminal of its own, so that the run shows its progress line: the
    // interrupt comes once that line counts the tone's note.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(99);
        setenv("PATH", (build + ":/usr/bin:/bin").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "none", 1);
        if (!freopen("/dev/null", "r", stdin) || !freopen("out.txt", "w", stdout) || dup2(slave, 2) < 0) _exit(98);
        close(master);
        execl((build + "/mirelath").c_str(), "mirelath", "--input", "tone:523", "--pace", "real", "--display", "none",
              static_cast<char*>(nullptr));
        _exit(97);
    }
    close(slave);
    std::string shown;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find(", 1 note") == std::string::npos && std::chrono::steady_clock::now() < until) {
        struct pollfd p {
            master, POLLIN, 0
        };
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(shown.find(", 1 note"), std::string::npos) << shown;
    kill(pid, SIGINT);
    for (;;) {  // what the program says at its end, until it closes its terminal
        struct pollfd p {
            master, POLLIN, 0
        };
        if (poll(&p, 1, 20000) <= 0) break;
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
    EXPECT_NE(csv("test.mid").find("Note_on_c, 0, 72,"), std::string::npos);
}

// The file holds what was recorded until memory ran out; the status tells that it is not all.
TEST_F(Program, ARecordingLongerThanTheHeapStopsAndStillWritesAValidFile) {
    const std::string wav = tones("long.wav", "--random 120 3");
    const run_result r = run("--input '" + wav + "' --display none --heap 16000");
    ASSERT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("wrote test.mid"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ran out"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--heap"), std::string::npos) << r.err;
    const std::string events = csv("test.mid");
    EXPECT_GT(count(events, "Note_on_c"), 10);
    EXPECT_NE(events.find("End_track"), std::string::npos);
}

}  // namespace
