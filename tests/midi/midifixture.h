// Shared set-up of the MIDI tests: a fresh machine and heap, a scripted console, a temporary
// directory, the file layout built independently from the written format, and midicsv as an
// outside reader of every file written.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "midi/eventchain.h"
#include "midi/middef.h"
#include "platform/host/console.h"
#include "platform/host/dos.h"
#include "platform/pc/heap.h"
#include "platform/pc/memory.h"

namespace miditest {

using bytes = std::vector<uint8_t>;

inline bytes vlq(uint32_t v) {
    bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<uint8_t>(v & 0x7F));
        v >>= 7;
    } while (v != 0);
    for (size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
    return groups;
}

inline void append(bytes& to, const bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The first track: time signature, tempo, credit, end.
inline bytes firsttrack() {
    bytes t = {0x00,
               0xFF,
               0x58,
               0x04,
               0x04,
               0x02,
               0x18,
               0x08,
               0x00,
               0xFF,
               0x51,
               0x03,
               0x07,
               0xA1,
               0x20,
               0x00,
               0xFF,
               0x02,
               uint8_t(ccredit.size())};
    for (char c : ccredit) t.push_back(uint8_t(c));
    append(t, {0x00, 0xFF, 0x2F, 0x00});
    return t;
}

// A whole file: header, first track, second track with port, name and then `events`.
inline bytes layout(uint16_t tpq, const std::string& trname, const bytes& events) {
    const std::string name = trname.substr(0, 127);
    bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, uint8_t(tpq >> 8), uint8_t(tpq)};
    const bytes t1 = firsttrack();
    append(f, {'M', 'T', 'r', 'k'});
    append(f, be32(uint32_t(t1.size())));
    append(f, t1);
    bytes t2 = {0x00, 0xFF, 0x21, 0x01, 0x01, 0x00, 0xFF, 0x03, uint8_t(name.size())};
    t2.insert(t2.end(), name.begin(), name.end());
    append(t2, events);
    append(f, {'M', 'T', 'r', 'k'});
    append(f, be32(uint32_t(t2.size())));
    append(f, t2);
    return f;
}

// Bytes of the stream before the second track's first note event.
inline size_t startsize(const std::string& trname) { return layout(15, trname, {}).size(); }

inline const bytes closing = {0x00, 0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00};

inline bytes readfile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writetextfile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The stream as the chain holds it.
inline bytes streambytes() {
    bytes s;
    for (const tchunkview& c : chainchunks()) {
        const uint8_t* p = c.fopent.get();
        s.insert(s.end(), p, p + c.fopsize);
    }
    return s;
}

struct csv {
    int status = -1;
    std::vector<std::string> lines;
};

inline csv midicsv(const std::string& path) {
    csv r;
    const std::string cmd = "/usr/bin/midicsv '" + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
}

// What midicsv lists for a file of `layout` whose second track holds `events` (given as midicsv
// lines, without the track number) and ends at `endtime`.
inline std::vector<std::string> csvlines(uint16_t tpq, const std::string& trname,
                                         const std::vector<std::string>& events, long endtime) {
    std::vector<std::string> l = {
        "0, 0, Header, 1, 2, " + std::to_string(tpq),
        "1, 0, Start_track",
        "1, 0, Time_signature, 4, 2, 24, 8",
        "1, 0, Tempo, 500000",
        "1, 0, Copyright_t, \"" + std::string(ccredit) + "\"",
        "1, 0, End_track",
        "2, 0, Start_track",
        "2, 0, MIDI_port, 1",
        "2, 0, Title_t, \"" + trname.substr(0, 127) + "\"",
    };
    for (const std::string& e : events) l.push_back("2, " + e);
    l.push_back("2, " + std::to_string(endtime) + ", End_track");
    l.push_back("0, 0, End_of_file");
    return l;
}

inline tnpairs note(uint8_t n, uint8_t v) {
    tnpairs t = {};
    t.MIDIn = n;
    t.MIDIv = v;
    return t;
}

// A text event of `k` bytes (4 to 131) appended as one piece at the current time `now`.
inline void textevent(int k, bytes& events, std::vector<std::string>& lines, int32_t now) {
    static int count = 0;
    bytes p = {0x00, 0xFF, 0x01, uint8_t(k - 4)};
    p.insert(p.end(), size_t(k - 4), uint8_t('a' + count++ % 26));
    fopinc(p.data(), uint16_t(p.size()));
    append(events, p);
    lines.push_back(std::to_string(now) + ", Text_t, \"" + std::string(p.begin() + 4, p.end()) + "\"");
}

// Text events until the last chunk holds `level` bytes (which must not be fewer than it holds).
inline void fillchunk(uint16_t level, bytes& events, std::vector<std::string>& lines, int32_t now) {
    int rest = level - chainchunks().back().fopsize;
    ASSERT_GE(rest, 0);
    while (rest > 0) {
        int k = std::min(rest, 131);
        if (rest - k > 0 && rest - k < 4) k = rest - 4;
        ASSERT_GE(k, 4);
        textevent(k, events, lines, now);
        rest -= k;
    }
    ASSERT_EQ(chainchunks().back().fopsize, level);
}

class MidiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::memory_reset();
        pc::heap_init();
        host::console_use_scripted("");
        host::console_output_clear();
        host::dos_fail_writes(0);
        char tmpl[] = "/tmp/mirelath-midi-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        host::dos_fail_writes(0);
        if (streamexists()) releasestream();
        std::filesystem::remove_all(dir);
    }
    // A short recording: a note from tick 4 to 9, written (and closed) at `recordend`.
    static constexpr int32_t recordend = 9;
    void recordnote() {
        startmidifile(0, 35421, 15, "mirelathed");
        setnoteon(4, note(60, 80));
        setnoteoff(9, note(60, 80));
    }
    static bytes notesonly() { return {0x04, 0x90, 60, 80, 0x05, 0x80, 60, 80}; }
    // The console line of a write that failed with `code`.
    static std::string message(const std::string& file, int code) {
        return "cannot write MIDI file \"" + file + "\": " + std::strerror(code) + " (error " + std::to_string(code) +
               ")\n";
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> dirlisting() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir;
};

}  // namespace miditest
