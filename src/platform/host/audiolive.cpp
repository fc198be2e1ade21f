// A live input: an SDL2 capture device whose callback feeds a lock-free queue; the card's reads
// drain it through the resampler on the program's own thread.
#include <SDL.h>
#include <alsa/asoundlib.h>

#include <atomic>
#include <vector>

#include "platform/host/audioin.h"
#include "platform/host/resampler.h"

namespace host {

namespace {

constexpr int wanted_rate = 48000;
constexpr int wanted_frames = 512;             // per callback: about 10 ms
constexpr size_t queue_frames = size_t{1} << 19;  // about 10 s at 48 kHz

// One writer (the device callback), one reader (the program). Samples that find the queue full
// are dropped.
class spsc_queue {
public:
    spsc_queue() : buf_(queue_frames) {}
    void push(const float* p, size_t n) {
        const size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        const size_t room = queue_frames - (head - tail);
        if (n > room) n = room;
        for (size_t i = 0; i < n; ++i) buf_[(head + i) & (queue_frames - 1)] = p[i];
        head_.store(head + n, std::memory_order_release);
    }
    size_t pop(float* p, size_t n) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t head = head_.load(std::memory_order_acquire);
        if (n > head - tail) n = head - tail;
        for (size_t i = 0; i < n; ++i) p[i] = buf_[(tail + i) & (queue_frames - 1)];
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }
    // Drops all but the newest `keep` samples (reader side).
    void keep_newest(size_t keep) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t head = head_.load(std::memory_order_acquire);
        if (head - tail > keep) tail_.store(head - keep, std::memory_order_release);
    }

private:
    std::vector<float> buf_;
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
};

class live_input final : public audio_input {
public:
    live_input() = default;
    ~live_input() override {
        if (dev_) SDL_CloseAudioDevice(dev_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool open(const std::string& device, std::string& error) {
        SDL_AudioSpec want{};
        want.freq = wanted_rate;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = wanted_frames;
        want.callback = &live_input::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        dev_ = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &want, &have,
                                   SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (dev_ == 0) {
            error = "cannot open audio capture device " +
                    (device.empty() ? std::string("(default)") : "\"" + device + "\"") + ": " +
                    SDL_GetError();
            return false;
        }
        rate_ = have.freq;
        // The card reads a little behind the device: the callback's own block and the
        // resampler's filter must have arrived before the card asks for them.
        reserve_ = static_cast<uint64_t>(have.samples) + 2048;
        out_hz_ = rate_;
        rs_.plan(rate_, out_hz_);
        SDL_PauseAudioDevice(dev_, 0);
        return true;
    }

    bool live() const override { return true; }

    uint64_t device_ns() const override {
        const uint64_t f = frames_.load(std::memory_order_acquire);
        if (f <= reserve_) return 0;
        const uint64_t n = f - reserve_;
        const uint64_t r = static_cast<uint64_t>(rate_);
        return n / r * 1'000'000'000 + n % r * 1'000'000'000 / r;
    }

    void set_rate(double hz) override {
        if (hz == out_hz_) return;
        out_hz_ = hz;
        rs_.plan(rate_, out_hz_);
        fifo_.clear();
        pos_ = 0;
    }

    void start() override {
        // What arrived while the card's clock stood still is not what it should hear now.
        q_.keep_newest(static_cast<size_t>(reserve_));
        rs_.plan(rate_, out_hz_);
        fifo_.clear();
        pos_ = 0;
    }

    void read(float* out, size_t n) override {
        drain();
        size_t i = 0;
        const size_t avail = fifo_.size() - pos_;
        const size_t take = std::min(n, avail);
        std::copy(fifo_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  fifo_.begin() + static_cast<std::ptrdiff_t>(pos_ + take), out);
        pos_ += take;
        i += take;
        if (pos_ == fifo_.size()) {
            fifo_.clear();
            pos_ = 0;
        }
        if (i < n) {
            std::fill(out + i, out + n, 0.0f);
            underruns_ += n - i;
        }
    }

private:
    static void SDLCALL callback(void* self, Uint8* stream, int len) {
        auto* me = static_cast<live_input*>(self);
        const size_t n = static_cast<size_t>(len) / sizeof(float);
        me->q_.push(reinterpret_cast<const float*>(stream), n);
        me->frames_.fetch_add(n, std::memory_order_release);
    }

    void drain() {
        float tmp[4096];
        for (;;) {
            const size_t got = q_.pop(tmp, sizeof tmp / sizeof tmp[0]);
            if (got == 0) break;
            rs_.push(tmp, got, fifo_);
        }
    }

    SDL_AudioDeviceID dev_ = 0;
    int rate_ = wanted_rate;
    double out_hz_ = wanted_rate;
    uint64_t reserve_ = 0;
    spsc_queue q_;
    std::atomic<uint64_t> frames_{0};
    resampler rs_;
    std::vector<float> fifo_;
    size_t pos_ = 0;
    uint64_t underruns_ = 0;
};

// The sound library SDL opens underneath writes its own lines ("ALSA lib ...") straight to the
// error stream when a device is missing; SDL's error, which the caller shows, already says why.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

bool init_audio(std::string& error) {
    snd_lib_error_set_handler(&quiet_alsa);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("audio capture is unavailable: ") + SDL_GetError();
        return false;
    }
    return true;
}

std::vector<std::string> device_names() {
    std::vector<std::string> names;
    const int n = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i)
        if (const char* s = SDL_GetAudioDeviceName(i, 1)) names.emplace_back(s);
    return names;
}

}  // namespace

std::unique_ptr<audio_input> open_live_input(const std::string& device, std::string& error) {
    if (!init_audio(error)) return nullptr;
    if (!device.empty()) {
        const std::vector<std::string> names = device_names();
        bool found = false;
        for (const auto& s : names) found = found || s == device;
        if (!found) {
            error = "no such audio capture device: \"" + device + "\"";
            if (names.empty()) {
                error += " (none found)";
            } else {
                error += " (found:";
                for (size_t i = 0; i < names.size(); ++i)
                    error += (i ? ", \"" : " \"") + names[i] + "\"";
                error += ")";
            }
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
    }
    auto in = std::make_unique<live_input>();  // quits the subsystem when it goes
    if (!in->open(device, error)) return nullptr;
    return in;
}

}  // namespace host
