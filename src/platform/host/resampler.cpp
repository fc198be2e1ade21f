#include "platform/host/resampler.h"

#include <soxr.h>

#include <cmath>

namespace host {

resampler::~resampler() {
    if (p_) soxr_delete(p_);
}

bool resampler::plan(double in_hz, double out_hz) {
    if (p_) soxr_delete(p_);
    p_ = nullptr;
    if (!(in_hz > 0.0) || !(out_hz > 0.0)) return false;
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
    if (!p_) return out_samples > 0 ? out_samples : 1;
    const double n = std::floor(static_cast<double>(out_samples) * in_hz_ / out_hz_);
    if (!(n >= 1.0)) return 1;
    return n < 1e9 ? static_cast<size_t>(n) : static_cast<size_t>(1e9);
}

void resampler::push(const float* in, size_t n, std::vector<float>& out) {
    if (!p_) return;
    // A step of input whose output fits the buffer; libsoxr keeps what it cannot hand out yet,
    // so each step is followed by draining.
    const size_t step = input_for(chunk / 2);
    while (n > 0) {
        const size_t take = n < step ? n : step;
        size_t idone = 0, odone = 0;
        soxr_process(p_, in, take, &idone, buf_.data(), buf_.size(), &odone);
        out.insert(out.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(odone));
        if (idone == 0 && odone == 0) break;
        in += idone;
        n -= idone;
    }
}

bool resampler::flush(std::vector<float>& out) {
    if (!p_) return false;
    size_t odone = 0;
    soxr_process(p_, nullptr, 0, nullptr, buf_.data(), buf_.size(), &odone);
    out.insert(out.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(odone));
    return odone > 0;
}

}  // namespace host
