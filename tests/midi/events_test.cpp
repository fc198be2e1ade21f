// Delta times and the single events as they land in the stream and in the file.
#include "midifixture.h"

using namespace miditest;

namespace {

// Fixture for tests that look at single events. The stream begins with the header, the whole first
// track and the opening of the second, so tail() cuts off startsize("mirelathed") bytes; it fits
// only streams started with that ten-character track name.
class EventsTest : public MidiTest {
  protected:
    // The stream's bytes after the start of the file.
    bytes tail() const {
        // Held in a local because both iterators below must come from the same vector; every call
        // of streambytes() builds a new one.
        const bytes s = streambytes();
        return bytes(s.begin() + long(startsize("mirelathed")), s.end());
    }
};

TEST_F(EventsTest, DeltaTimesAreVariableLengthQuantities) {
    // The codes are spelled out instead of taken from vlq(), so the fixture's helper is not the
    // judge here. The values sit on both sides of each change in length: 127 takes one byte, 128
    // two, 16383 two, 16384 three. 200 is 1 * 128 + 72, hence 0x81 0x48.
    const struct {
        int32_t delta;
        bytes code;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {200, {0x81, 0x48}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        const std::string file = path("d" + std::to_string(c.delta) + ".mid");
        startmidifile(0, 35421, 15, "mirelathed");
        setnoteon(c.delta, note(60, 64));
        // Written at the time of the note itself, so the closing events start with delta 0, as
        // `closing` has them.
        ASSERT_TRUE(writemidifile(file, c.delta));
        bytes events = c.code;
        append(events, {0x90, 60, 64});
        append(events, closing);
        EXPECT_EQ(readfile(file), layout(15, "mirelathed", events));
        const csv m = midicsv(file);
        EXPECT_EQ(m.status, 0);
        const std::string t = std::to_string(c.delta);
        EXPECT_EQ(m.lines,
                  csvlines(15, "mirelathed", {t + ", Note_on_c, 0, 60, 64", t + ", Control_c, 0, 123, 0"}, c.delta));
    }
}

TEST_F(EventsTest, ChannelEventsCarryTheirOwnStatusAndTheRecordsVelocity) {
    startmidifile(0, 35421, 15, "mirelathed");
    setnoteon(0, note(69, 33));
    setnoteon(0, note(71, 34));
    setnoteoff(128, note(69, 100));
    // The second note-on repeats 0x90 although the status has not changed. The note-off keeps its
    // velocity of 100 (0x64), and its delta of 128 needs two bytes.
    EXPECT_EQ(tail(), (bytes{0x00, 0x90, 69, 33, 0x00, 0x90, 71, 34, 0x81, 0x00, 0x80, 69, 0x64}));
    ASSERT_TRUE(writemidifile(path("ev.mid"), 328));
    // The closing events follow in the file only, 200 ticks after the note-off.
    const bytes f = readfile(path("ev.mid"));
    // Nine bytes: the two-byte delta 328 - 128 = 200, three bytes of all-notes-off, then the
    // four-byte end of track with its own zero delta.
    EXPECT_EQ(bytes(f.end() - 9, f.end()), (bytes{0x81, 0x48, 0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00}));
    const csv m = midicsv(path("ev.mid"));
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.lines, csvlines(15, "mirelathed",
                                {"0, Note_on_c, 0, 69, 33", "0, Note_on_c, 0, 71, 34", "128, Note_off_c, 0, 69, 100",
                                 "328, Control_c, 0, 123, 0"},
                                328));
}

TEST_F(EventsTest, MetaEventsOfEveryKind) {
    startmidifile(0, 35421, 15, "mirelathed");
    const struct {
        texttype whatis;
        uint8_t type;
    } kinds[] = {{general, 1}, {copyright, 2}, {track, 3}, {instrument, 4}, {lyric, 5}, {marking, 6}, {cue, 7}};
    bytes want;
    for (const auto& k : kinds) {
        metatext(0, k.whatis, "ab");
        append(want, {0x00, 0xFF, k.type, 0x02, 'a', 'b'});
    }
    // An empty text still gives a complete event, with length 0 and no data.
    metatext(0, general, "");
    append(want, {0x00, 0xFF, 0x01, 0x00});
    metatempo(0, 1);
    metatempo(0, 35421);
    // Both calls must give the same data, 0x07A120 = 500000 microseconds per quarter note,
    // whichever second argument was passed.
    append(want, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    metatimesig(0);
    append(want, {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});
    // 200 characters are cut to 127, the largest length that fits in one byte.
    metatext(0, general, std::string(200, 'q'));
    append(want, {0x00, 0xFF, 0x01, 0x7F});
    want.insert(want.end(), 127, 'q');
    EXPECT_EQ(tail(), want);
}

TEST_F(EventsTest, WritersAreSilentWhileStopIsSet) {
    startmidifile(0, 35421, 15, "mirelathed");
    setnoteon(5, note(60, 64));
    const bytes before = streambytes();
    // Set by hand, with plenty of heap left, so that only the flag can hold the writers back.
    stop = true;
    setnoteon(10, note(62, 64));
    setnoteoff(11, note(60, 64));
    settempo(12, 400000);
    EXPECT_EQ(streambytes(), before);
    stop = false;
    // miditime stayed at 5: the next event's delta counts from there.
    setnoteoff(20, note(60, 64));
    // 0x0F is 20 - 5. Had one of the silenced calls moved the clock, say to 12, the delta would be
    // 8.
    EXPECT_EQ(tail(), (bytes{0x05, 0x90, 60, 64, 0x0F, 0x80, 60, 64}));
}

// Out-of-range delta times are clamped, and the file's clock stays where the clamp put it, so the
// events after a clamped one keep their distances.
TEST_F(EventsTest, DeltaTimesOutOfRangeAreClamped) {
    startmidifile(100, 35421, 15, "mirelathed");
    setnoteon(50, note(60, 64));                       // before the start: delta 0
    setnoteoff(130, note(60, 64));                     // 30 after the start
    setnoteon(130 + 0x0FFFFFFF + 1000, note(61, 64));  // too far: the largest delta
    setnoteoff(130 + 0x0FFFFFFF + 1010, note(61, 64));
    bytes events = {0x00, 0x90, 60, 64, 0x1E, 0x80, 60, 64, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 61, 64};
    // 1010 and not 10: the clamped note-on left the clock at 130 + 0x0FFFFFFF, 1000 ticks short of
    // the time it was given.
    append(events, vlq(1010));
    append(events, {0x80, 61, 64});
    EXPECT_EQ(tail(), bytes(events));
    append(events, closing);
    ASSERT_TRUE(writemidifile(path("clamp.mid"), 130 + 0x0FFFFFFF + 1010));
    EXPECT_EQ(readfile(path("clamp.mid")), layout(15, "mirelathed", events));
    // midicsv counts from the start of the track, so tick 100 is its 0: 30 ticks to the note-off,
    // then the largest delta.
    const long big = 30L + 0x0FFFFFFF;
    const csv m = midicsv(path("clamp.mid"));
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.lines, csvlines(15, "mirelathed",
                                {"0, Note_on_c, 0, 60, 64", "30, Note_off_c, 0, 60, 64",
                                 std::to_string(big) + ", Note_on_c, 0, 61, 64",
                                 std::to_string(big + 1010) + ", Note_off_c, 0, 61, 64",
                                 std::to_string(big + 1010) + ", Control_c, 0, 123, 0"},
                                big + 1010));
}

TEST_F(EventsTest, NothingIsAppendedWithoutAStream) {
    // No startmidifile came before, and the fixture's TearDown releases the stream of an earlier
    // test, so there is nothing to append to.
    setnoteon(1, note(60, 1));
    EXPECT_FALSE(streamexists());
    EXPECT_EQ(midi_stream_bytes(), 0);
    EXPECT_FALSE(writemidifile(path("none.mid"), 1));
    EXPECT_EQ(host::console_output(), "cannot write MIDI file \"" + path("none.mid") + "\": nothing recorded\n");
    EXPECT_TRUE(dirlisting().empty());
}

}  // namespace
