// A live input: an SDL2 capture device whose callback feeds a lock-free queue; the card's reads
// drain it through the resampler on the program's own thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/audioin.h"
#include "platform/host/bounded.h"
#include "platform/host/console.h"
#include "platform/host/livetrace.h"
#include "platform/host/resampler.h"
#include "platform/host/sdlapi.h"
#include "platform/host/soundlibs.h"

namespace host {

namespace {

constexpr int wanted_rate = 48000;
// A sample waits in the device until its callback's worth is complete: the callback's length is
// the device's part of the latency, and each callback costs a wake-up. 256 frames, 5.3 ms.
constexpr int wanted_frames = 256;
// Half the card's default block (15.9 ms): a step of the clock this long, and the few
// milliseconds more a pass of the capture loop takes at twice the wall's pace, spans at most
// one block end. It is a callback's worth and a half, so only a burst is taken in steps.
constexpr uint64_t safe_step_ns = 8'000'000;
constexpr size_t queue_frames = size_t{1} << 19;  // about 10 s at 48 kHz
// A device that has delivered nothing for this long has stopped (its sound server frozen or
// gone): time then goes on at the wall's pace, the card hearing silence.
constexpr uint64_t stalled_ns = 500'000'000;
// How long the audio system may take to open a capture device before the run goes on without.
constexpr std::chrono::seconds open_patience{5};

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

uint64_t wall_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Time on a live input is the sound that has arrived: the clock may advance as far as the
// samples the card can read, so it never reads ahead of the device, and follows the device's
// own clock rather than the host's. Until the device delivers anything (a capture stream may
// take a while to start: an idle sound server wakes its sources only now and then), time
// follows the wall clock and the card hears silence, so the blocks of a run keep to the wall
// clock from the moment capture starts; so it does when a device stops delivering.
class live_input final : public audio_input {
  public:
    live_input() = default;
    ~live_input() override {
        if (dev_) sdl->CloseAudioDevice(dev_);
        sdl->QuitSubSystem(SDL_INIT_AUDIO);
        sdl->TLSCleanup();  // SDL's own of this thread, which may be a closing thread's
        if (trace_) trace_->write();
    }

    bool open(const std::string& device, std::string& error) {
        SDL_AudioSpec want{};
        want.freq = wanted_rate;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = wanted_frames;
        want.callback = trace_ ? &live_input::traced_callback : &live_input::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        dev_ = sdl->OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &want, &have,
                                    SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (dev_ == 0) {
            error = "cannot open audio capture device " +
                    (device.empty() ? std::string("(default)") : "\"" + device + "\"") + ": " + sdl->GetError();
            return false;
        }
        rate_ = have.freq;
        chunk_ = have.samples;
        if (trace_) trace_->device(rate_, chunk_);
        out_hz_ = rate_;
        rs_.plan(rate_, out_hz_, true);
        restart_time(false);
        sdl->PauseAudioDevice(dev_, 0);
        return true;
    }

    bool live() const override { return true; }

    uint64_t device_ns() const override {
        drain();
        if (flowing_ && wall_ns() - arrival_wall_ > stalled_ns) stalled();
        if (!flowing_) {
            last_wall_ = wall_ns();
            const uint64_t waited = gap_base_ + (last_wall_ - gap_wall_);
            if (arrived_ == 0) return last_ = std::max(last_, waited);
            // The first sound: it was heard during the time just gone by.
            flowing_ = true;
            const uint64_t heard = produced_ns();
            base_ = std::max(last_, waited > heard ? waited - heard : 0);
        }
        // Sound arrives a callback's worth at a time, and the clock goes straight to what has
        // arrived. Now and then several callbacks' worth come at once: a step of the clock
        // longer than a block could span two block ends, and the program would see only the
        // second. Then the clock goes a safe step ahead, and the rest at twice the wall's pace.
        const uint64_t ready = base_ + produced_ns();
        const uint64_t w = wall_ns();
        const uint64_t step = w - last_wall_;
        last_wall_ = w;
        uint64_t t = ready;
        if (!catchup_ && ready > last_ + safe_step_ns) {
            catchup_ = true;
            t = last_ + safe_step_ns;
        } else if (catchup_) {
            t = std::min(ready, last_ + 2 * step);
            catchup_ = t < ready;
        }
        return last_ = std::max(last_, t);
    }

    void set_rate(double hz) override {
        if (hz == out_hz_) return;
        out_hz_ = hz;
        rs_.plan(rate_, out_hz_, true);
        fifo_.clear();
        pos_ = 0;
        restart_time(flowing_);
    }

    void start() override {
        // What arrived while the card's clock stood still is not what it should hear now; the
        // newest callback's worth is kept, so that there is sound to read at once.
        q_.keep_newest(chunk_);
        rs_.plan(rate_, out_hz_, true);
        fifo_.clear();
        pos_ = 0;
        restart_time(flowing_);
        read_ = 0;
        if (trace_) trace_->start(wall_ns());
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
        if (trace_) trace_->read(wall_ns(), read_, out, n);
        read_ += n;
    }

  private:
    static void SDLCALL callback(void* self, Uint8* stream, int len) {
        auto* me = static_cast<live_input*>(self);
        me->q_.push(reinterpret_cast<const float*>(stream), static_cast<size_t>(len) / sizeof(float));
    }
    // The callback when the live path is traced: the same, and the time it came at handed to
    // the recorder.
    static void SDLCALL traced_callback(void* self, Uint8* stream, int len) {
        callback(self, stream, len);
        static_cast<live_input*>(self)->trace_->callback(wall_ns(), reinterpret_cast<const float*>(stream),
                                                         static_cast<size_t>(len) / sizeof(float));
    }

    // Time starts again from where it stands: after a rate change or a start of the card,
    // the card's own count of samples starts again too.
    void restart_time(bool flowing) const {
        flowing_ = flowing;
        base_ = gap_base_ = last_;
        gap_wall_ = last_wall_ = arrival_wall_ = wall_ns();
        produced_ = 0;
        arrived_ = 0;
        catchup_ = false;
    }

    uint64_t produced_ns() const { return static_cast<uint64_t>(static_cast<double>(produced_) * 1e9 / out_hz_); }

    // Nothing has come for a while: said once, and the time from now on is the wall's until
    // sound comes again, as before the first sound.
    [[gnu::noinline]] void stalled() const {
        if (!told_stalled_) {
            told_stalled_ = true;
            console_before_output();
            std::fprintf(stderr,
                         "mirelath: the audio capture device stopped delivering sound; going on with silence\n");
        }
        restart_time(false);
    }

    // Moves what the device has delivered through the resampler; the card may then read it.
    void drain() const {
        float tmp[4096];
        for (bool any = false;; any = true) {
            const size_t got = q_.pop(tmp, sizeof tmp / sizeof tmp[0]);
            if (got == 0) {
                if (any) arrival_wall_ = wall_ns();
                break;
            }
            arrived_ += got;
            const size_t before = fifo_.size();
            rs_.push(tmp, got, fifo_);
            produced_ += fifo_.size() - before;
        }
    }

    SDL_AudioDeviceID dev_ = 0;
    int rate_ = wanted_rate;
    size_t chunk_ = wanted_frames;
    double out_hz_ = wanted_rate;
    // The clock's view (device_ns is asked from the const interface, on the program's thread).
    mutable spsc_queue q_;
    mutable resampler rs_;
    mutable std::vector<float> fifo_;
    size_t pos_ = 0;
    mutable uint64_t produced_ = 0;  // samples at the card's rate since time last restarted
    mutable uint64_t arrived_ = 0;   // device samples since then
    mutable bool flowing_ = false;
    mutable bool catchup_ = false;
    mutable bool told_stalled_ = false;
    mutable uint64_t arrival_wall_ = 0;  // when the device last delivered
    mutable uint64_t base_ = 0, gap_base_ = 0, gap_wall_ = 0, last_ = 0, last_wall_ = 0;
    uint64_t underruns_ = 0;
    uint64_t read_ = 0;  // the card's samples since it started
    const std::unique_ptr<live_recorder> trace_ = live_recorder::from_environment();
};

bool init_audio(std::string& error) {
    // SDL tries its back ends in turn; their libraries' complaints about the ones that are not
    // there would bury the one line that says what to do.
    quiet_sound_libraries();
    std::string why;
    if (!sdl_load(why)) {
        error = "audio capture is unavailable: " + why;
        return false;
    }
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM belong to the program
    // A sound server's monitor source (what its speakers play) is a capture device like any
    // other: it can be named, and it is listed when a name is not found. SDL leaves the
    // monitors out unless asked; its environment variable still has the last word.
    sdl->SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("audio capture is unavailable: ") + sdl->GetError();
        return false;
    }
    return true;
}

std::vector<std::string> device_names() {
    std::vector<std::string> names;
    const int n = sdl->GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i)
        if (const char* s = sdl->GetAudioDeviceName(i, 1)) names.emplace_back(s);
    return names;
}

// The device opened on the calling thread; it may wait on a sound server for as long as that
// takes.
std::unique_ptr<audio_input> open_device(const std::string& device, std::string& error) {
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
                for (size_t i = 0; i < names.size(); ++i) error += (i ? ", \"" : " \"") + names[i] + "\"";
                error += ")";
            }
            sdl->QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
    }
    auto in = std::make_unique<live_input>();  // quits the subsystem when it goes
    if (!in->open(device, error)) return nullptr;
    return in;
}

}  // namespace

// A sound server that takes the connection and never answers would hold the start for good:
// the device is opened on a thread of its own and waited for a while, or until a quit.
std::unique_ptr<audio_input> open_live_input(const std::string& device, std::string& error) {
    bool waited_out = false;
    auto in = open_bounded<audio_input>(
        [device](std::string& e) {
            std::unique_ptr<audio_input> opened = open_device(device, e);
            if (sdl) sdl->TLSCleanup();  // SDL's own of this thread, whose end would lose them
            return opened;
        },
        open_patience, error, waited_out);
    if (waited_out) {
        error = console_quit_pending() ? "audio capture is unavailable: stopped while waiting for the sound system"
                                       : "audio capture is unavailable: the sound system did not answer within " +
                                             std::to_string(open_patience.count()) + " s";
    }
    return in;
}

}  // namespace host
