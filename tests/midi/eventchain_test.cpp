// The chunk chain: where pieces go, and what happens when the heap runs out.
#include <cstring>

#include "midifixture.h"
#include "platform/pc/exitchain.h"

using namespace miditest;

namespace {

class EventChainTest : public MidiTest {
  protected:
    void fillto(uint16_t level) { fillchunk(level, events, csv, now); }
    void textpiece(int k) { textevent(k, events, csv, now); }
    void noteon(int32_t t, uint8_t n) {
        setnoteon(t, note(n, 99));
        append(events, vlq(uint32_t(t - now)));
        append(events, {0x90, n, 99});
        csv.push_back(std::to_string(t) + ", Note_on_c, 0, " + std::to_string(n) + ", 99");
        now = t;
    }
    std::vector<uint16_t> sizes() const {
        std::vector<uint16_t> s;
        for (const tchunkview& c : chainchunks()) s.push_back(c.fopsize);
        return s;
    }
    std::vector<uint32_t> blocks() const {
        std::vector<uint32_t> s;
        for (const tchunkview& c : chainchunks()) s.push_back(c.fopent.lin());
        return s;
    }
    // Writes the file and checks it against the layout and midicsv.
    void writeandread(const std::string& name, int32_t endtime) {
        ASSERT_TRUE(writemidifile(path(name), endtime));
        EXPECT_EQ(readfile(path(name)), layout(15, "mirelathed", events));
        const miditest::csv m = midicsv(path(name));
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.lines, csvlines(15, "mirelathed", csv, endtime));
    }

    bytes events;
    std::vector<std::string> csv;
    int32_t now = 0;
};

TEST_F(EventChainTest, FirstChunkIsZeroedAndHoldsTheWholeStart) {
    std::memset(pc::memory() + (uint32_t(pc::default_heap_base) << 4), 0xAA, pc::default_heap_size);
    startmidifile(0, 35421, 15, "mirelathed");
    const std::vector<tchunkview> chain = chainchunks();
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].fopsize, startsize("mirelathed"));
    const uint8_t* p = chain[0].fopent.get();
    for (int i = chain[0].fopsize; i < buffersize; ++i) ASSERT_EQ(p[i], 0) << i;
    // The start of a 127-character name still fits: everything before the notes is one chunk.
    startmidifile(0, 35421, 15, std::string(127, 'n'));
    ASSERT_EQ(chainchunks().size(), 1u);
    EXPECT_EQ(chainchunks()[0].fopsize, startsize(std::string(127, 'n')));
}

// A piece stays in the chunk it fills exactly; a piece that does not fit opens a new chunk and
// the tail of the old one stays outside the stream.
TEST_F(EventChainTest, PiecesAreNeverSplitAcrossChunks) {
    const struct {
        uint16_t level;
        std::vector<uint16_t> after;  // chunk sizes after one note-on (delta piece, then 3 bytes)
    } cases[] = {
        {396, {400}},
        {397, {398, 3}},
        {399, {400, 3}},
        {400, {400, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        events.clear();
        csv.clear();
        now = 0;
        startmidifile(0, 35421, 15, "mirelathed");
        fillto(c.level);
        EXPECT_EQ(sizes(), std::vector<uint16_t>{c.level});
        noteon(3, 60);
        EXPECT_EQ(sizes(), c.after);
        noteon(3, 61);
        int32_t measured;
        fopmeasure(measured);
        EXPECT_EQ(measured, int32_t(layout(15, "mirelathed", events).size()));
        append(events, closing);
        csv.push_back("3, Control_c, 0, 123, 0");
        writeandread("c" + std::to_string(c.level) + ".mid", 3);
    }
}

// The heap holds the first chunk and one more. Whatever the piece that finds no room, nothing of
// its event stays in the stream, the chain is as it was, and nothing later gets in.
TEST_F(EventChainTest, StopWhenTheHeapHasNoRoomForAnotherChunk) {
    const uint16_t levels[] = {396, 397, 399, 400};
    for (uint16_t level : levels) {
        SCOPED_TRACE(level);
        events.clear();
        csv.clear();
        now = 0;
        pc::heap_init(pc::default_heap_base, 2 * 416);
        startmidifile(0, 35421, 15, "mirelathed");
        fillto(400);
        textpiece(20);
        fillto(level);
        ASSERT_EQ(sizes(), (std::vector<uint16_t>{400, level}));
        if (level == 396) noteon(8, 70);  // fills the chunk exactly, still no stop
        ASSERT_FALSE(stop);

        const std::vector<uint32_t> chain = blocks();
        const std::vector<uint16_t> full = sizes();
        const bytes stream = streambytes();
        const uint32_t free = pc::memavail();
        setnoteon(10, note(72, 1));
        EXPECT_TRUE(stop);
        EXPECT_EQ(blocks(), chain);
        EXPECT_EQ(sizes(), full);
        EXPECT_EQ(streambytes(), stream);
        EXPECT_EQ(pc::memavail(), free);
        const uint8_t small[1] = {0x00};
        fopinc(small, 1);
        setnoteoff(11, note(72, 1));
        EXPECT_EQ(streambytes(), stream);

        // The file still ends the track properly, counted in its length.
        append(events, vlq(uint32_t(12 - now)));
        append(events, {0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00});
        csv.push_back("12, Control_c, 0, 123, 0");
        writeandread("stop" + std::to_string(level) + ".mid", 12);

        // A new stream has its stop cleared again.
        startmidifile(0, 35421, 15, "mirelathed");
        EXPECT_FALSE(stop);
        releasestream();
    }
}

// The test for room comes before either allocation: a free 16-byte gap for the link record and a
// 408-byte block for the data would do, but no single free block holds 410 bytes.
TEST_F(EventChainTest, RoomIsTestedAsOneBlockOf410Bytes) {
    pc::heap_init(pc::default_heap_base, 848);
    pc::farptr gap, keep;
    ASSERT_TRUE(pc::getmem(gap, 16));
    ASSERT_TRUE(pc::getmem(keep, 8));
    startmidifile(0, 35421, 15, "mirelathed");
    pc::freemem(gap, 16);
    ASSERT_EQ(pc::maxavail(), 408u);
    ASSERT_EQ(pc::memavail(), 424u);
    fillto(400);
    setnoteon(1, note(60, 1));
    EXPECT_TRUE(stop);
    EXPECT_EQ(chainchunks().size(), 1u);
    EXPECT_EQ(pc::memavail(), 424u);
}

TEST_F(EventChainTest, NoMemoryForTheFirstChunkIsARunTimeError) {
    pc::heap_init(pc::default_heap_base, 408);
    try {
        startmidifile(0, 35421, 15, "mirelathed");
        ADD_FAILURE() << "startmidifile returned";
    } catch (const pc::program_end& e) {
        EXPECT_EQ(e.code, 203);
    }
    EXPECT_FALSE(streamexists());
    pc::exitchain_reset();
}

}  // namespace
