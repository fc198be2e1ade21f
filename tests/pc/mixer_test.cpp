// The card's mixer: the command language of its utility and the gain it puts on the input.
#include <gtest/gtest.h>

#include "platform/pc/mixer.h"

namespace {

using pc::mixer_source;

// Returns the stored level on the 0 to 100 scale that SET takes, not a gain.
int level(mixer_source s) { return pc::mixer().level[static_cast<int>(s)]; }

TEST(MixerTest, PowerOnStateIsUnityGainForTheMicrophone) {
    pc::mixer_reset();
    for (auto s : {mixer_source::fm, mixer_source::pcm, mixer_source::intl, mixer_source::ext, mixer_source::speaker})
        EXPECT_EQ(level(s), 50);
    EXPECT_EQ(level(mixer_source::mic), 70);
    EXPECT_FALSE(pc::mixer().mute);
    // Gain is the microphone level divided by 70, so the power-on level of 70 gives exactly 1.0.
    EXPECT_DOUBLE_EQ(pc::mixer_capture_gain(), 1.0);
}

TEST(MixerTest, TheStartUpCommandsAndResetTakeEffect) {
    pc::mixer_reset();
    std::string err;
    const char* startup[] = {"SET FM TO 0",  "SET PCM TO 0",     "SET INT TO 0", "SET EXT TO 0",
                             "TURN MUTE ON", "SET SPEAKER TO 0", "SET MIC TO 70"};
    // Stops at the first refused command, because the checks below need the whole sequence
    // applied.
    for (const char* c : startup) ASSERT_TRUE(pc::mixer_apply(c, err)) << c << ": " << err;
    for (auto s : {mixer_source::fm, mixer_source::pcm, mixer_source::intl, mixer_source::ext, mixer_source::speaker})
        EXPECT_EQ(level(s), 0);
    EXPECT_TRUE(pc::mixer().mute);
    // Mute is for the speakers: the recording still hears the microphone.
    EXPECT_DOUBLE_EQ(pc::mixer_capture_gain(), 1.0);
    // Lower case on purpose, and it must undo both kinds of change: levels set to 0 return to 50,
    // and mute goes off.
    ASSERT_TRUE(pc::mixer_apply("reset", err));
    EXPECT_EQ(level(mixer_source::fm), 50);
    EXPECT_FALSE(pc::mixer().mute);
}

TEST(MixerTest, CommandsAreCaseInsensitiveAndSetTheGain) {
    struct {
        const char* cmd;
        double gain;
    } cases[] = {
        {"SET MIC TO 35", 0.5}, {"set mic to 0", 0.0}, {"Set Mic To 100", 100.0 / 70}, {"  SET   MIC  TO  70 ", 1.0}};
    for (const auto& c : cases) {
        // Starts each case from microphone level 70, so a gain cannot carry over from the case
        // before. For example, 35 gives 35 / 70 = 0.5, and 100 gives about 1.43, so the gain may
        // exceed 1.
        pc::mixer_reset();
        std::string err;
        ASSERT_TRUE(pc::mixer_apply(c.cmd, err)) << c.cmd << ": " << err;
        EXPECT_DOUBLE_EQ(pc::mixer_capture_gain(), c.gain) << c.cmd;
        EXPECT_EQ(err, "");
    }
    std::string err;
    ASSERT_TRUE(pc::mixer_apply("turn mute off", err));
    EXPECT_FALSE(pc::mixer().mute);
}

TEST(MixerTest, BadCommandsChangeNothingAndSayWhy) {
    // Covers values just outside the range at both ends, a non-number, an unknown source, missing
    // words and trailing words. "SET MIC TO 50 NOW" starts as a valid command, so the level check
    // below shows that nothing is applied before the whole line is accepted.
    const char* bad[] = {
        "",          "SET MIC TO 101",  "SET MIC TO -1", "SET MIC TO x", "SET BASS TO 3",    "SET MIC 30",
        "TURN MUTE", "TURN MUTE MAYBE", "RESET NOW",     "HELLO",        "SET MIC TO 50 NOW"};
    for (const char* c : bad) {
        pc::mixer_reset();
        std::string err;
        EXPECT_FALSE(pc::mixer_apply(c, err)) << c;
        EXPECT_FALSE(err.empty()) << c;
        EXPECT_EQ(err.find('\n'), std::string::npos) << c;
        EXPECT_EQ(level(mixer_source::mic), 70) << c;
    }
}

}  // namespace
