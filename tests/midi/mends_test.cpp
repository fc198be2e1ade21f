// A failed write keeps the earlier file and the recording; a file written after memory ran out
// is still complete.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "midifixture.h"

using namespace miditest;

namespace {

class MendsTest : public MidiTest {
  protected:
    static bytes recorded() {
        bytes e = notesonly();
        append(e, closing);
        return e;
    }
    static std::vector<std::string> recordedcsv() {
        return csvlines(15, "mirelathed",
                        {"4, Note_on_c, 0, 60, 80", "9, Note_off_c, 0, 60, 80", "9, Control_c, 0, 123, 0"}, 9);
    }
    void expectcomplete(const std::string& file, const bytes& events, const std::vector<std::string>& lines) {
        EXPECT_EQ(readfile(file), layout(15, "mirelathed", events));
        const csv m = midicsv(file);
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.lines, lines);
    }
};

TEST_F(MendsTest, FailedWriteLeavesThePreviousFileAndTheRecording) {
    const struct {
        const char* what;
        int code;
        uint32_t after;
        bool nothing;
    } cases[] = {
        {"fails at once", EIO, 0, false},
        {"fails after part of the file", EIO, 100, false},
        {"disk full: a write stores nothing", ENOSPC, 0, true},
        {"disk full after part of the file", ENOSPC, 37, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::console_output_clear();
        const std::string file = path("out.mid");
        writetextfile(file, "the earlier file");
        recordnote();
        const bytes kept = streambytes();
        host::dos_fail_writes(c.code, c.after, c.nothing);
        EXPECT_FALSE(writemidifile(file, recordend));
        host::dos_fail_writes(0);
        EXPECT_EQ(host::console_output(), message(file, c.code));
        const bytes old = readfile(file);
        EXPECT_EQ(std::string(old.begin(), old.end()), "the earlier file");
        EXPECT_EQ(dirlisting(), std::vector<std::string>{"out.mid"});
        // The recording is kept as it was: its closing events never entered it.
        EXPECT_EQ(streambytes(), kept);

        // Written again, closed once.
        ASSERT_TRUE(writemidifile(file, recordend));
        expectcomplete(file, recorded(), recordedcsv());
        EXPECT_EQ(dirlisting(), std::vector<std::string>{"out.mid"});
        EXPECT_FALSE(streamexists());
    }
}

TEST_F(MendsTest, FileThatCannotBeCreatedOrRenamedIsReportedAndCanBeWrittenElsewhere) {
    std::filesystem::create_directory(path("busy.mid"));
    const struct {
        std::string file;
        int code;
    } cases[] = {
        {path("nodir/x.mid"), ENOENT},
        {path("busy.mid"), EISDIR},  // created and written, but cannot replace a directory
    };
    recordnote();
    const bytes kept = streambytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        host::console_output_clear();
        EXPECT_FALSE(writemidifile(c.file, recordend));
        EXPECT_EQ(host::console_output(), message(c.file, c.code));
        EXPECT_EQ(streambytes(), kept);
        EXPECT_EQ(dirlisting(), std::vector<std::string>{"busy.mid"});
    }
    ASSERT_TRUE(writemidifile(path("good.mid"), recordend));
    expectcomplete(path("good.mid"), recorded(), recordedcsv());
}

// Capture may go on after a failed write from the live menu: the file written later ends with
// the closing events once, at its own time.
TEST_F(MendsTest, NotesAfterAFailedWriteGoOnTheTrack) {
    recordnote();
    EXPECT_FALSE(writemidifile(path("nodir/x.mid"), recordend));
    setnoteon(20, note(64, 70));
    ASSERT_TRUE(writemidifile(path("later.mid"), 25));
    bytes events = {0x04, 0x90, 60,   80,   0x05, 0x80, 60,   80,   0x0B, 0x90,
                    64,   70,   0x05, 0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    expectcomplete(path("later.mid"), events,
                   csvlines(15, "mirelathed",
                            {"4, Note_on_c, 0, 60, 80", "9, Note_off_c, 0, 60, 80", "20, Note_on_c, 0, 64, 70",
                             "25, Control_c, 0, 123, 0"},
                            25));
}

// The heap holds two chunks and the second is nearly full: the last note-on fits or memory runs
// out on it, and no room is left for the closing events. The file still ends in one all-notes-off
// and one end of track, counted in its length, whatever the attempts to write it.
TEST_F(MendsTest, FileWrittenAfterMemoryRanOutIsComplete) {
    const struct {
        const char* what;
        uint16_t level;  // bytes in the second chunk before a note-on
        bool notein;     // the note-on found room
    } cases[] = {
        {"note-on body does not fit", 399, false},
        {"note-on body does not fit, its delta did", 397, false},
        {"note-on fills the chunk", 396, true},
        {"room for the note-on, not for the closing events", 390, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pc::heap_init(pc::default_heap_base, 2 * 416);
        startmidifile(0, 35421, 15, "mirelathed");
        bytes events;
        std::vector<std::string> lines;
        while (chainchunks().size() < 2) textevent(131, events, lines, 0);
        fillchunk(c.level, events, lines, 0);
        ASSERT_EQ(chainchunks().size(), 2u);
        ASSERT_FALSE(stop);

        setnoteon(30, note(50, 60));
        EXPECT_EQ(stop, !c.notein);
        if (c.notein) {
            append(events, {30, 0x90, 50, 60});
            lines.push_back("30, Note_on_c, 0, 50, 60");
        }
        append(events, vlq(uint32_t(31 - (c.notein ? 30 : 0))));
        append(events, {0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00});
        lines.push_back("31, Control_c, 0, 123, 0");
        const std::string file = path(std::to_string(c.level) + ".mid");
        EXPECT_FALSE(writemidifile(path("nodir/x.mid"), 31));
        ASSERT_TRUE(writemidifile(file, 31));
        expectcomplete(file, events, csvlines(15, "mirelathed", lines, 31));
    }
}

}  // namespace
