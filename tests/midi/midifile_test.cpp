// The written file, byte for byte, and as an outside reader sees it.
#include "midifixture.h"

using namespace miditest;

namespace {

class MidiFileTest : public MidiTest {};

// Note events written through the writers, with the bytes and the midicsv lines they must give.
struct recording {
    bytes events;
    std::vector<std::string> csv;
    // Time of the previous event, from which the next delta is taken. It must equal the start time
    // given to startmidifile, so a test that starts later than 0 sets it first.
    int32_t last = 0;
    int32_t end = 0;  // the time the file is written at

    void on(int32_t t, uint8_t n, uint8_t v) { add(t, true, n, v); }
    void off(int32_t t, uint8_t n, uint8_t v) { add(t, false, n, v); }
    // Calls the real writer and notes next to it what the file must hold. Times may not go
    // backwards: t - last is taken as unsigned and a negative difference would wrap. For on(3, 60,
    // 100) as the first event the bytes are 03 90 3C 64.
    void add(int32_t t, bool isOn, uint8_t n, uint8_t v) {
        const tnpairs x = note(n, v);
        isOn ? setnoteon(t, x) : setnoteoff(t, x);
        append(events, vlq(uint32_t(t - last)));
        append(events, {uint8_t(isOn ? 0x90 : 0x80), n, v});
        // The line carries `t` as given, which matches midicsv only if the stream starts at 0.
        csv.push_back(std::to_string(t) + (isOn ? ", Note_on_c, 0, " : ", Note_off_c, 0, ") + std::to_string(n) + ", " +
                      std::to_string(v));
        last = t;
    }
    // The closing events the file gets when it is written at `t`.
    void close(int32_t t) {
        // Only the expectation grows here, no writer is called. The test must pass `end` to
        // writemidifile, or the delta of the closing events will differ.
        end = t;
        append(events, vlq(uint32_t(t - last)));
        append(events, {0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00});
        csv.push_back(std::to_string(t) + ", Control_c, 0, 123, 0");
        last = t;
    }
};

// The stream holds the start of both tracks; the file gets the second track's closing events
// after it, and its length counts them.
TEST_F(MidiFileTest, EmptyRecordingIsClosedWhenWritten) {
    startmidifile(0, 35421, 15, "mirelathed");
    const bytes stream = streambytes();
    ASSERT_TRUE(writemidifile(path("closed.mid"), 0));
    const bytes f = readfile(path("closed.mid"));
    EXPECT_EQ(f, layout(15, "mirelathed", closing));
    // Length of the first track's data: 8 bytes of time signature, 7 of tempo, 4 in front of the
    // credit text and 4 of end of track make 23.
    const uint32_t L1 = 23 + uint32_t(ccredit.size());
    // The second length field follows 14 bytes of header, 8 + L1 bytes of first track and the four
    // letters of the second track's mark: 14 + 8 + 4 = 26.
    const uint32_t L2 = (f[26 + L1] << 24) | (f[27 + L1] << 16) | (f[28 + L1] << 8) | f[29 + L1];
    // 9 bytes for the port event and the head of the name event, 10 for the name, 8 for the
    // closing events.
    EXPECT_EQ(L2, 9u + 10u + 8u);
    EXPECT_EQ(f.size(), 30 + L1 + L2);
    EXPECT_EQ(f.size(), stream.size() + closing.size());
    const csv r = midicsv(path("closed.mid"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, csvlines(15, "mirelathed", {"0, Control_c, 0, 123, 0"}, 0));
}

TEST_F(MidiFileTest, DivisionIsWrittenBigEndianInTheHeader) {
    const struct {
        uint16_t tpq;
        uint8_t hi, lo;
    } cases[] = {{15, 0x00, 0x0F}, {480, 0x01, 0xE0}};
    // 15 leaves the high byte zero, while 480 = 0x01E0 fills both bytes, so a lost high byte would
    // show as well as a swapped order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpq);
        const std::string file = path("tpq" + std::to_string(c.tpq) + ".mid");
        startmidifile(0, 35421, c.tpq, "mirelathed");
        recording r;
        r.on(3, 60, 100);
        r.off(9, 60, 100);
        r.close(9);
        ASSERT_TRUE(writemidifile(file, r.end));
        const bytes f = readfile(file);
        ASSERT_GE(f.size(), 14u);
        EXPECT_EQ(f[12], c.hi);
        EXPECT_EQ(f[13], c.lo);
        EXPECT_EQ(f, layout(c.tpq, "mirelathed", r.events));
        const csv m = midicsv(file);
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.lines, csvlines(c.tpq, "mirelathed", r.csv, 9));
    }
}

TEST_F(MidiFileTest, SecondTrackOpensWithPortAndName) {
    startmidifile(0, 35421, 15, "mirelathed");
    ASSERT_TRUE(writemidifile(path("open.mid"), 0));
    const bytes f = readfile(path("open.mid"));
    const size_t L1 = 23 + ccredit.size();
    // The length 0x1B is 27: the 19 bytes listed after it and the 8 closing bytes, which lie
    // beyond this comparison.
    const bytes want = {'M',  'T',  'r',  'k', 0x00, 0x00, 0x00, 0x1B, 0x00, 0xFF, 0x21, 0x01, 0x01, 0x00,
                        0xFF, 0x03, 0x0A, 'm', 'i',  'r',  'e',  'l',  'a',  't',  'h',  'e',  'd'};
    // Has to come before the iterators are formed, since a short file would put them past its end.
    ASSERT_GE(f.size(), 22 + L1 + want.size());
    EXPECT_EQ(bytes(f.begin() + 22 + L1, f.begin() + 22 + L1 + want.size()), want);
}

TEST_F(MidiFileTest, LongTrackNameIsCutTo127Characters) {
    std::string name;
    for (int i = 0; i < 200; ++i) name += char('a' + i % 26);
    startmidifile(0, 35421, 15, name);
    ASSERT_TRUE(writemidifile(path("long.mid"), 4));
    const bytes f = readfile(path("long.mid"));
    const size_t L1 = 23 + ccredit.size();
    ASSERT_GE(f.size(), 39 + L1 + 127);
    // The track's data starts at 30 + L1; five bytes of port event and three of the name event
    // come before the length byte.
    EXPECT_EQ(f[38 + L1], 127);  // m
    EXPECT_EQ(std::string(f.begin() + 39 + L1, f.begin() + 39 + L1 + 127), name.substr(0, 127));
    bytes events = {0x04, 0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(f, layout(15, name, events));
    const csv r = midicsv(path("long.mid"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, csvlines(15, name, {"4, Control_c, 0, 123, 0"}, 4));
}

TEST_F(MidiFileTest, StreamOverSeveralChunksIsWrittenWithoutGaps) {
    startmidifile(0, 35421, 15, "mirelathed");
    recording r;
    // Deltas of one, two and three bytes, zero among them, so that pieces of different sizes meet
    // the ends of the chunks. Ten events take 45 bytes, 400 take 1800, which four chunks of 400
    // bytes cannot hold.
    const int32_t gaps[] = {0, 1, 127, 128, 200, 16383, 16384, 3, 0, 55};
    int32_t t = 0;
    for (int i = 0; i < 400; ++i) {
        t += gaps[i % 10];
        const uint8_t n = uint8_t(36 + i % 48);
        // Each odd step switches off the note of the step before, with the same velocity: step 4
        // is note 40 on with velocity 5, step 5 is note 40 off with velocity 5.
        if (i % 2 == 0)
            r.on(t, n, uint8_t(1 + i % 127));
        else
            r.off(t, uint8_t(n - 1), uint8_t(1 + (i - 1) % 127));
    }
    r.close(t + 2);
    ASSERT_GE(chainchunks().size(), 5u);
    // Measured before the write, because a successful write releases the stream and the length is
    // 0 afterwards.
    const int32_t measured = midi_stream_bytes();
    ASSERT_TRUE(writemidifile(path("long.mid"), r.end));
    const bytes f = readfile(path("long.mid"));
    EXPECT_EQ(int32_t(f.size()), measured + int32_t(closing.size()));
    EXPECT_EQ(f, layout(15, "mirelathed", r.events));
    const csv m = midicsv(path("long.mid"));
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.lines, csvlines(15, "mirelathed", r.csv, t + 2));
    // Every chunk went back to the heap.
    EXPECT_EQ(pc::memavail(), pc::heap_size());
    EXPECT_EQ(midi_stream_bytes(), 0);
}

TEST_F(MidiFileTest, NewStreamAfterAWriteStartsAfresh) {
    startmidifile(0, 35421, 15, "mirelathed");
    recording first;
    first.on(100, 60, 90);
    first.close(120);
    ASSERT_TRUE(writemidifile(path("one.mid"), first.end));

    startmidifile(0, 35421, 480, "mirelathed");
    recording second;
    second.on(7, 62, 50);
    second.off(9, 62, 50);
    second.close(9);
    ASSERT_TRUE(writemidifile(path("two.mid"), second.end));

    // Read only after the second write, which shows that the later stream left the first file as
    // it was.
    EXPECT_EQ(readfile(path("one.mid")), layout(15, "mirelathed", first.events));
    const bytes f = readfile(path("two.mid"));
    EXPECT_EQ(f, layout(480, "mirelathed", second.events));
    // startsize() assumes a division of 15 but serves for 480 too, as the field has two bytes
    // either way. With a clock left at 120, tick 7 would lie in the past and be clamped to delta
    // 0.
    EXPECT_EQ(f[startsize("mirelathed")], 0x07);  // the first note counts from the new start
    for (const char* name : {"one.mid", "two.mid"}) {
        const csv m = midicsv(path(name));
        EXPECT_EQ(m.status, 0) << name;
    }
    EXPECT_EQ(midicsv(path("two.mid")).lines, csvlines(480, "mirelathed", second.csv, 9));
    EXPECT_EQ(dirlisting(), (std::vector<std::string>{"one.mid", "two.mid"}));
}

TEST_F(MidiFileTest, StartAtALaterTimeGivesZeroDeltasToTheStartEvents) {
    startmidifile(5000, 35421, 15, "mirelathed");
    recording r;
    // Without this the first expected delta would be 5000 instead of 0.
    r.last = 5000;
    r.on(5000, 64, 20);
    r.on(5130, 65, 21);
    r.close(5130);
    ASSERT_TRUE(writemidifile(path("late.mid"), r.end));
    EXPECT_EQ(readfile(path("late.mid")), layout(15, "mirelathed", r.events));
    // Listed by hand because r.csv holds the times 5000 and 5130, whereas the file counts from its
    // own start.
    std::vector<std::string> events = {"0, Note_on_c, 0, 64, 20", "130, Note_on_c, 0, 65, 21",
                                       "130, Control_c, 0, 123, 0"};
    const csv m = midicsv(path("late.mid"));
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.lines, csvlines(15, "mirelathed", events, 130));
}

TEST_F(MidiFileTest, NoteOnCountAndStreamLengthForTheSummary) {
    // Only the growth is compared, so the test does not depend on what the counter holds when it
    // begins.
    const int32_t before = midi_noteons_written();
    startmidifile(0, 35421, 15, "mirelathed");
    EXPECT_EQ(midi_stream_bytes(), int32_t(startsize("mirelathed")));
    setnoteon(1, note(60, 10));
    setnoteoff(2, note(60, 10));
    setnoteon(3, note(61, 10));
    EXPECT_EQ(midi_noteons_written() - before, 2);
    // Three events of four bytes each, a one-byte delta and three bytes of message. The note-off
    // adds to the length but not to the count above.
    EXPECT_EQ(midi_stream_bytes(), int32_t(startsize("mirelathed") + 12));
}

}  // namespace
