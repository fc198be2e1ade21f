#include "platform/host/resampler.h"

#include <soxr.h>

#include <cmath>

namespace host {

resampler::~resampler() {
    if (p_) soxr_delete(p_);
}

bool resampler::plan(double in_hz, double out_hz, bool low_latency) {
    if (p_) soxr_delete(p_);
    p_ = nullptr;
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, low_latency ? SOXR_MINIMUM_PHASE : 0);
    p_ = soxr_create(in_hz, out_hz, 1, &err, &io, &q, nullptr);
    if (err) {
        if (p_) soxr_delete(p_);
        p_ = nullptr;
        return false;
    }
    in_hz_ = in_hz;
    out_hz_ = out_hz;
    return true;
}

void resampler::push(const float* in, size_t n, std::vector<float>& out) {
    if (!p_) return;
    const size_t room = static_cast<size_t>(std::ceil(static_cast<double>(n) * out_hz_ / in_hz_)) + 64;
    if (buf_.size() < room) buf_.resize(room);
    while (n > 0) {
        size_t idone = 0, odone = 0;
        soxr_process(p_, in, n, &idone, buf_.data(), buf_.size(), &odone);
        out.insert(out.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(odone));
        if (idone == 0 && odone == 0) break;
        in += idone;
        n -= idone;
    }
}

void resampler::flush(std::vector<float>& out) {
    if (!p_) return;
    if (buf_.size() < 4096) buf_.resize(4096);
    for (;;) {
        size_t odone = 0;
        soxr_process(p_, nullptr, 0, nullptr, buf_.data(), buf_.size(), &odone);
        if (odone == 0) break;
        out.insert(out.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(odone));
    }
}

}  // namespace host
