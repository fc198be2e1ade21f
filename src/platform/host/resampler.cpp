/*
 * Converts a mono float stream from one sample rate to another through one of two libraries. A
 * successful plan leaves exactly one of p_ and lsr_ set, and the later calls pick their branch by
 * that. Input passes through step in bounded pieces, either directly or by push, which repeats
 * step until the input is used up. At the end of input, flush is called until it returns false.
 * step and flush share buf_ as their output space.
 */
#include "platform/host/resampler.h"

#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace host {

resampler::~resampler() { drop(); }

void resampler::drop() {
    if (p_) soxr_delete(p_);
    p_ = nullptr;
    if (lsr_) src_delete(lsr_);
    lsr_ = nullptr;
}

bool resampler::plan(double in_hz, double out_hz, bool low_latency) {
    // Dropping first means that a plan which fails leaves the object unplanned, not on its old
    // stream.
    drop();
    // The negated comparisons turn away NaN as well as zero and negative rates.
    if (!(in_hz > 0.0) || !(out_hz > 0.0)) return false;
    if (low_latency) {
        // libsamplerate takes ratios from 1/256 to 256.
        const double ratio = out_hz / in_hz;
        if (!(ratio >= 1.0 / 256.0 && ratio <= 256.0)) return false;
        int err = 0;
        lsr_ = src_new(SRC_SINC_FASTEST, 1, &err);
        if (!lsr_) return false;
        in_hz_ = in_hz;
        out_hz_ = out_hz;
        buf_.resize(chunk);
        return true;
    }
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    p_ = soxr_create(in_hz, out_hz, 1, &err, &io, &q, nullptr);
    if (err) {
        if (p_) soxr_delete(p_);
        p_ = nullptr;
        return false;
    }
    in_hz_ = in_hz;
    out_hz_ = out_hz;
    buf_.resize(chunk);
    return true;
}

size_t resampler::input_for(size_t out_samples) const {
    if (!planned()) return out_samples > 0 ? out_samples : 1;
    // From 48000 to 44100 Hz, 8192 output samples need 8916.5 of input, cut to 8916.
    const double n = std::floor(static_cast<double>(out_samples) * in_hz_ / out_hz_);
    // Never 0, since step would then offer the library nothing.
    if (!(n >= 1.0)) return 1;
    return n < 1e9 ? static_cast<size_t>(n) : static_cast<size_t>(1e9);
}

namespace {

// One pass of libsamplerate into `buf`; the number of samples it gave, or -1 when it failed.
long lsr_pass(SRC_STATE_tag* s, double ratio, const float* in, size_t n, bool end, std::vector<float>& buf,
              size_t& used) {
    SRC_DATA d{};
    d.data_in = in;
    d.input_frames = static_cast<long>(n);
    d.data_out = buf.data();
    d.output_frames = static_cast<long>(buf.size());
    d.end_of_input = end ? 1 : 0;
    d.src_ratio = ratio;
    used = 0;
    if (src_process(s, &d) != 0) return -1;
    used = static_cast<size_t>(d.input_frames_used);
    return d.output_frames_gen;
}

}  // namespace

std::span<const float> resampler::step(const float* in, size_t n, size_t& used) {
    used = 0;
    // A piece of input whose output fits the buffer; libsoxr keeps what it cannot hand out
    // yet, so each piece is followed by draining.
    const size_t take = std::min(n, input_for(chunk / 2));
    // Aiming at half of buf_ leaves room for output the filter still held from earlier pieces.
    if (lsr_) {
        const long got = lsr_pass(lsr_, out_hz_ / in_hz_, in, take, false, buf_, used);
        if (got < 0) return {};
        return {buf_.data(), static_cast<size_t>(got)};
    }
    if (!p_) return {};
    size_t odone = 0;
    soxr_process(p_, in, take, &used, buf_.data(), buf_.size(), &odone);
    return {buf_.data(), odone};
}

void resampler::push(const float* in, size_t n, std::vector<float>& out) {
    while (n > 0) {
        size_t used = 0;
        const std::span<const float> got = step(in, n, used);
        out.insert(out.end(), got.begin(), got.end());
        // Without this a resampler that takes and gives nothing, such as an unplanned one, would
        // loop here for ever.
        if (used == 0 && got.empty()) break;
        in += used;
        n -= used;
    }
}

bool resampler::flush(std::vector<float>& out) {
    if (lsr_) {
        const size_t before = out.size();
        size_t used = 0;
        // No input with the end mark set makes libsamplerate give out its tail, at most one buf_ a
        // call.
        const long got = lsr_pass(lsr_, out_hz_ / in_hz_, nullptr, 0, true, buf_, used);
        if (got > 0) out.insert(out.end(), buf_.begin(), buf_.begin() + got);
        return out.size() > before;
    }
    if (!p_) return false;
    size_t odone = 0;
    soxr_process(p_, nullptr, 0, nullptr, buf_.data(), buf_.size(), &odone);
    out.insert(out.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(odone));
    return odone > 0;
}

}  // namespace host
