// A 16-bit mono PCM WAV file, for tests that make their own inputs sample by sample.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

inline void put_le(std::string& s, uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) s += static_cast<char>((v >> (8 * b)) & 0xFF);
}

inline std::string wav_bytes(uint32_t rate, const std::vector<int16_t>& samples) {
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::string w = "RIFF";
    put_le(w, 36 + data, 4);
    w += "WAVEfmt ";
    put_le(w, 16, 4);
    put_le(w, 1, 2);  // PCM
    put_le(w, 1, 2);  // mono
    put_le(w, rate, 4);
    put_le(w, rate * 2, 4);
    put_le(w, 2, 2);
    put_le(w, 16, 2);
    w += "data";
    put_le(w, data, 4);
    for (int16_t s : samples) put_le(w, static_cast<uint16_t>(s), 2);
    return w;
}

inline void write_wav(const std::filesystem::path& p, uint32_t rate, const std::vector<int16_t>& samples) {
    std::ofstream(p, std::ios::binary) << wav_bytes(rate, samples);
}

}  // namespace testsupport
