// A MIDI file read by an independent reader, midicsv: its text (the test fails when midicsv
// refuses the file) and the note numbers of its note-ons.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::string midicsv(const std::filesystem::path& file) {
    FILE* p = popen(("/usr/bin/midicsv '" + file.string() + "' 2>&1").c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    EXPECT_EQ(p ? pclose(p) : -1, 0) << "midicsv refused " << file << ":\n" << text;
    return text;
}

// The note numbers of the note-on events (velocity above 0) in midicsv's text, in order.
inline std::vector<int> noteon_notes(const std::string& csv) {
    std::vector<int> notes;
    std::istringstream in(csv);
    std::string line;
    while (std::getline(in, line)) {
        int track, channel, note, velocity;
        long time;
        char kind[32];
        if (std::sscanf(line.c_str(), "%d, %ld, %31[^,], %d, %d, %d", &track, &time, kind, &channel, &note,
                        &velocity) == 6 &&
            std::string(kind) == "Note_on_c" && velocity > 0)
            notes.push_back(note);
    }
    return notes;
}

}  // namespace testsupport
