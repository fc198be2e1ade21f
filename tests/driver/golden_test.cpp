// The whole program's outputs at the designed defaults, and in the pitch analysis, against the
// files stored in tests/golden: the MIDI file, the screen's picture and the run's summary, byte
// for byte. MIRELATH_UPDATE_GOLDEN=1 in the environment stores what the program writes instead
// (tests/golden/README says when that is right).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;

namespace {

const std::string build = MIRELATH_BUILD_DIR;
const std::string source = MIRELATH_SOURCE_DIR;

struct golden_case {
    const char* name;   // the stored files are NAME.mid, NAME.txt and (with a picture) NAME.png
    const char* input;  // a file under the source tree, or "tones:AMPLITUDE" for the tone sequence
    const char* args;   // after --input and --display none
    bool picture;
};

// Three notes across the card's range (A4, C6, C7) with rests between, as make_tones writes them.
constexpr const char* tone_sequence = "69:0.4,0:0.2,84:0.4,0:0.2,96:0.4";

const golden_case designed[] = {
    {"example.poles", "examples/melody.wav", "", true},
    {"tones-0.06.poles", "tones:0.06", "", false},
    {"tones-0.3.poles", "tones:0.3", "", false},
    {"tones-0.9.poles", "tones:0.9", "", false},
    {"tone-block.poles", "", "--input tone:440:0.5 --tempo block", false},
    {"clarinet.poles", "tests/data/clarinet_phrase.wav", "", false},
    {"flute.poles", "tests/data/flute_phrase.wav", "", false},
};

const golden_case pitch[] = {
    {"clarinet.pitch", "tests/data/clarinet_phrase.wav", "--analysis pitch", false},
    {"flute.pitch", "tests/data/flute_phrase.wav", "--analysis pitch", false},
};

class Golden : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(build + "/mirelath")) GTEST_SKIP() << "mirelath not built";
    }

    // The input's path: a file of the source tree, or the tone sequence made at `amplitude`.
    std::string input_of(const std::string& input) {
        if (input.empty()) return "";
        if (input.rfind("tones:", 0) != 0) return "--input '" + source + "/" + input + "'";
        const std::string wav = (dir.path() / "tones.wav").string();
        const std::string cmd = "MAKE_TONES_AMPLITUDE=" + input.substr(6) + " '" + build + "/make_tones' '" + wav +
                                "' 11025 " + tone_sequence;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return "--input '" + wav + "'";
    }

    void check(const golden_case& c) {
        SCOPED_TRACE(c.name);
        const std::string cmd = "cd '" + dir.path().string() + "' && env PATH='" + build +
                                ":/usr/bin:/bin' SDL_AUDIODRIVER=none SDL_VIDEODRIVER=none '" + build + "/mirelath' " +
                                input_of(c.input) + " --display none " + c.args + (c.picture ? " --png test.png" : "") +
                                " >out.txt 2>err.txt </dev/null";
        const int rc = std::system(cmd.c_str());
        const std::string err = scoped_tempdir::read(dir.path() / "err.txt");
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << "\n" << err;
        EXPECT_EQ(scoped_tempdir::read(dir.path() / "out.txt"), "");

        struct output {
            std::string made, stored;
        };
        const std::string stored = source + "/tests/golden/" + c.name;
        std::vector<output> outputs = {{"test.mid", stored + ".mid"}, {"err.txt", stored + ".txt"}};
        if (c.picture) outputs.push_back({"test.png", stored + ".png"});
        for (const output& o : outputs) {
            SCOPED_TRACE(o.stored);
            const std::string made = scoped_tempdir::read(dir.path() / o.made);
            ASSERT_FALSE(made.empty());
            if (std::getenv("MIRELATH_UPDATE_GOLDEN"))
                fs::copy_file(dir.path() / o.made, o.stored, fs::copy_options::overwrite_existing);
            ASSERT_TRUE(fs::exists(o.stored)) << "no stored file (MIRELATH_UPDATE_GOLDEN=1 makes it)";
            const std::string want = scoped_tempdir::read(o.stored);
            EXPECT_EQ(made.size(), want.size());
            size_t first = 0;
            while (first < made.size() && first < want.size() && made[first] == want[first]) ++first;
            EXPECT_TRUE(made == want) << "first difference at byte " << first;
        }
    }

    scoped_tempdir dir{"golden"};
};

TEST_F(Golden, TheDesignedAnalysisWritesTheStoredFiles) {
    for (const golden_case& c : designed) check(c);
}

TEST_F(Golden, ThePitchAnalysisWritesTheStoredFiles) {
    for (const golden_case& c : pitch) check(c);
}

}  // namespace
