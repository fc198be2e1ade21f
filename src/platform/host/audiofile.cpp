// A file input: read with libsndfile, mixed to mono, resampled to the card's rate.
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <span>

#include "platform/host/audioin.h"
#include "platform/host/resampler.h"

namespace host {

namespace {

constexpr sf_count_t block_frames = 4096;

class file_input final : public audio_input {
public:
    file_input(SNDFILE* sf, const SF_INFO& info) : sf_(sf), info_(info) {
        frames_.resize(static_cast<size_t>(block_frames) * static_cast<size_t>(info.channels));
        mono_.resize(static_cast<size_t>(block_frames));
    }
    ~file_input() override { sf_close(sf_); }

    double seconds() const override {
        // A pipe or a stream tells no length it could keep to.
        if (!info_.seekable || info_.frames <= 0 || info_.frames == SF_COUNT_MAX) return 0.0;
        return static_cast<double>(info_.frames) / info_.samplerate;
    }

    void set_rate(double hz) override {
        if (rs_.planned() && hz == rs_.out_hz()) return;
        // Carry on from the first sample not yet handed out, so a rate change neither repeats
        // nor skips any of the recording. A pipe cannot go back: it carries on from where it
        // has been read to.
        sf_count_t pos = 0;
        if (rs_.planned() && info_.seekable) {
            pos = plan_start_ + static_cast<sf_count_t>(std::llround(
                                    static_cast<double>(served_) * info_.samplerate / rs_.out_hz()));
            if (pos > info_.frames) pos = info_.frames;
            const sf_count_t at = sf_seek(sf_, pos, SEEK_SET);
            if (at < 0) pos = sf_seek(sf_, 0, SEEK_CUR);
        }
        plan(hz, pos);
    }

    void read(float* out, size_t n) override {
        if (!rs_.planned()) plan(info_.samplerate, 0);
        // The card asks for a few samples at a time; most of them are there already.
        if (n <= ready_.size() - pos_) {
            std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out);
            pos_ += n;
            served_ += n;
            return;
        }
        size_t i = 0;
        while (i < n) {
            if (pos_ == ready_.size() && !refill()) break;
            const size_t take = std::min(n - i, ready_.size() - pos_);
            std::copy(ready_.begin() + static_cast<std::ptrdiff_t>(pos_),
                      ready_.begin() + static_cast<std::ptrdiff_t>(pos_ + take), out + i);
            pos_ += take;
            i += take;
            served_ += take;
        }
        if (i < n) {
            std::fill(out + i, out + n, 0.0f);
            report_end();
        }
    }

private:
    void plan(double hz, sf_count_t pos) {
        rs_.plan(info_.samplerate, hz);
        plan_start_ = pos;
        served_ = 0;
        ready_ = {};
        pos_ = 0;
        mono_pos_ = mono_len_ = 0;
        at_eof_ = false;
        flushed_ = false;
    }

    // The channels' mean. Dividing by a power of two is multiplying by its reciprocal, exactly
    // (both round the same quotient), and one channel's mean is the sample itself plus zero.
    void mix_to_mono(size_t got) {
        const int nch = info_.channels;
        if (nch == 1) {
            for (size_t f = 0; f < got; ++f) mono_[f] = 0.0f + frames_[f];
            return;
        }
        const bool power_of_two = (nch & (nch - 1)) == 0;
        const float reciprocal = 1.0f / static_cast<float>(nch);
        for (size_t f = 0; f < got; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < nch; ++c) sum += frames_[f * static_cast<size_t>(nch) + static_cast<size_t>(c)];
            mono_[f] = power_of_two ? sum * reciprocal : sum / static_cast<float>(nch);
        }
    }

    // Brings the next output of the resampler into `ready_`; false when the recording is used
    // up. At a rate far below the card's, a few frames give a whole buffer of output, so no more
    // than that is read at once. The output is taken from the resampler's own buffer, a piece
    // at a time; a piece the resampler refuses drops the rest of its block.
    bool refill() {
        for (;;) {
            if (flushed_) return false;
            if (mono_pos_ < mono_len_) {
                size_t used = 0;
                const std::span<const float> got =
                    rs_.step(mono_.data() + mono_pos_, mono_len_ - mono_pos_, used);
                mono_pos_ = used == 0 && got.empty() ? mono_len_ : mono_pos_ + used;
                if (got.empty()) continue;
                ready_ = got;
                pos_ = 0;
                return true;
            }
            if (!at_eof_) {
                const sf_count_t want = std::min<sf_count_t>(
                    block_frames, static_cast<sf_count_t>(rs_.input_for(resampler::chunk)));
                const sf_count_t got = sf_readf_float(sf_, frames_.data(), want);
                if (got > 0) {
                    mix_to_mono(static_cast<size_t>(got));
                    mono_pos_ = 0;
                    mono_len_ = static_cast<size_t>(got);
                    continue;
                }
                at_eof_ = true;
            }
            tail_.clear();
            if (!rs_.flush(tail_)) {
                flushed_ = true;
                continue;
            }
            ready_ = tail_;
            pos_ = 0;
            return true;
        }
    }

    SNDFILE* sf_;
    SF_INFO info_;
    resampler rs_;
    std::vector<float> frames_, mono_, tail_;
    size_t mono_pos_ = 0, mono_len_ = 0;  // mono_ from mono_pos_ on is not yet resampled
    std::span<const float> ready_;        // output not yet handed out, from pos_ on
    size_t pos_ = 0;
    sf_count_t plan_start_ = 0;
    uint64_t served_ = 0;
    bool at_eof_ = false;
    bool flushed_ = false;
};

}  // namespace

std::unique_ptr<audio_input> open_file_input(const std::string& path, std::string& error) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(st)) {
        error = "cannot open audio input \"" + path + "\": no such file";
        return nullptr;
    }
    if (std::filesystem::is_directory(st)) {
        error = "cannot open audio input \"" + path + "\": it is a directory";
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) {
        error = "cannot open audio input \"" + path + "\": not an audio file this program reads (" +
                sf_strerror(nullptr) + ")";
        return nullptr;
    }
    if (info.channels < 1) {
        sf_close(sf);
        error = "cannot open audio input \"" + path + "\": it has no audio channels";
        return nullptr;
    }
    if (info.samplerate < 1) {
        sf_close(sf);
        error = "cannot open audio input \"" + path + "\": its sample rate is 0 Hz";
        return nullptr;
    }
    return std::make_unique<file_input>(sf, info);
}

}  // namespace host
