// A mono stream resampler for the audio inputs: libsoxr for files, libsamplerate for a live
// input.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

struct soxr;
struct SRC_STATE_tag;

namespace host {

class resampler {
  public:
    // The most samples one call hands to libsoxr for output; what a caller feeds in is cut to
    // pieces of about this much output, so memory stays bounded at any ratio of rates.
    static constexpr size_t chunk = 16384;

    resampler() = default;
    resampler(const resampler&) = delete;
    resampler& operator=(const resampler&) = delete;
    ~resampler();

    // Starts a new stream from `in_hz` to `out_hz`; whatever the old one held is dropped.
    // False when the library refuses the rates. `low_latency` is for a live input, where what
    // the filter holds back is heard late: libsoxr filters by blocks, and whatever its phase
    // response it hands out a 48 kHz input at the card's default rate in bursts, holding back
    // 10 to 40 ms and up to 80; libsamplerate's fastest sinc filters sample by sample and
    // holds back only its half length, 1.2 ms, with 97 dB of signal to noise, more than the
    // card's 16-bit samples carry.
    bool plan(double in_hz, double out_hz, bool low_latency = false);
    bool planned() const { return p_ != nullptr || lsr_ != nullptr; }
    double in_hz() const { return in_hz_; }
    double out_hz() const { return out_hz_; }
    // How many input samples give about `out_samples` of output (at least 1): a caller that
    // must not hold more than that reads no more than this at a time.
    size_t input_for(size_t out_samples) const;
    // Resamples `n` input samples, appending the output to `out`.
    void push(const float* in, size_t n, std::vector<float>& out);
    // One piece of what push does: resamples up to a piece of `in` (`used` tells how much) and
    // returns its output, which stays in the resampler's own buffer until the next call, so a
    // reader can take it from there without a copy. Nothing used and nothing given: the
    // resampler takes no more of this input, and push would drop the rest of it.
    std::span<const float> step(const float* in, size_t n, size_t& used);
    // End of input: appends up to `chunk` samples of what the filter still holds; false when
    // it holds nothing more.
    bool flush(std::vector<float>& out);

  private:
    void drop();

    soxr* p_ = nullptr;
    SRC_STATE_tag* lsr_ = nullptr;
    double in_hz_ = 0.0;
    double out_hz_ = 0.0;
    std::vector<float> buf_;
};

}  // namespace host
