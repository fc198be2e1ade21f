// A file input: read with libsndfile, mixed to mono, resampled to the card's rate; a file that
// can seek is read ahead on a thread of its own, and a pipe's frames are read on one, so that
// a writer that stalls holds only that thread and a quit still ends the run.
#include <pthread.h>
#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/audioin.h"
#include "platform/host/console.h"
#include "platform/host/resampler.h"

namespace host {

namespace {

constexpr sf_count_t block_frames = 4096;

// The recording as the card's rate makes it: decoded, mixed to mono and resampled, handed out
// piece by piece. What it hands out depends only on where it was planned from, never on how the
// pieces are taken, so a reader ahead of the card gives the card the same samples.
class pipe_reader;

class decoder {
  public:
    // Frames come from `pipe` when it is given, else straight from the file.
    decoder(SNDFILE* sf, const SF_INFO& info, pipe_reader* pipe = nullptr) : sf_(sf), info_(info), pipe_(pipe) {
        frames_.resize(static_cast<size_t>(block_frames) * static_cast<size_t>(info.channels));
        mono_.resize(static_cast<size_t>(block_frames));
    }

    bool planned() const { return rs_.planned(); }
    double out_hz() const { return rs_.out_hz(); }

    void plan(double hz) {
        rs_.plan(info_.samplerate, hz);
        mono_pos_ = mono_len_ = 0;
        at_eof_ = false;
        flushed_ = false;
    }

    // The next output of the resampler in `piece`, valid until the next call; false when the
    // recording is used up. At a rate far below the card's, a few frames give a whole buffer of
    // output, so no more than that is read at once. The output is taken from the resampler's
    // own buffer, a piece at a time; a piece the resampler refuses drops the rest of its block.
    bool next(std::span<const float>& piece) {
        for (;;) {
            if (flushed_) return false;
            if (mono_pos_ < mono_len_) {
                size_t used = 0;
                const std::span<const float> got = rs_.step(mono_.data() + mono_pos_, mono_len_ - mono_pos_, used);
                mono_pos_ = used == 0 && got.empty() ? mono_len_ : mono_pos_ + used;
                if (got.empty()) continue;
                piece = got;
                return true;
            }
            if (!at_eof_) {
                const sf_count_t want =
                    std::min<sf_count_t>(block_frames, static_cast<sf_count_t>(rs_.input_for(resampler::chunk)));
                const sf_count_t got = read_frames(want);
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
            piece = tail_;
            return true;
        }
    }

  private:
    sf_count_t read_frames(sf_count_t want);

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

    SNDFILE* sf_;
    const SF_INFO& info_;
    pipe_reader* pipe_;
    resampler rs_;
    std::vector<float> frames_, mono_, tail_;
    size_t mono_pos_ = 0, mono_len_ = 0;  // mono_ from mono_pos_ on is not yet resampled
    bool at_eof_ = false;
    bool flushed_ = false;
};

// A pipe (a FIFO, standard input) read on a thread of its own: the frames libsndfile decodes
// from it wait in a ring until the decoder asks for them, and the decoder is given the same
// frames in the same pieces as if it read the pipe itself. A read that finds too few waits
// for the writer, but not past a quit: the recording then ends where it stands. A writer that
// stalls holds only the thread; when the input closes, a thread still in its read is left to
// it, and closes the file itself should the read ever return.
class pipe_reader {
  public:
    pipe_reader(SNDFILE* sf, int channels) : s_(std::make_shared<shared>(sf, channels)) {
        // Signals are the program's: its blocking calls must see them, not this thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        thread_ = std::thread([s = s_] { run(*s); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    pipe_reader(const pipe_reader&) = delete;
    pipe_reader& operator=(const pipe_reader&) = delete;

    ~pipe_reader() {
        std::unique_lock<std::mutex> lk(s_->m);
        s_->stop = true;
        s_->space.notify_one();
        if (s_->finished.wait_for(lk, std::chrono::milliseconds(50), [this] { return s_->ended; })) {
            lk.unlock();
            thread_.join();
            sf_close(s_->sf);
        } else {
            s_->orphaned = true;
            lk.unlock();
            thread_.detach();
        }
    }

    // Up to `want` frames into `out`; fewer only at the end of the stream or after a quit.
    sf_count_t read(float* out, sf_count_t want) {
        shared& s = *s_;
        const size_t n = static_cast<size_t>(want);
        size_t got = 0;
        std::unique_lock<std::mutex> lk(s.m);
        for (;;) {
            const size_t k = std::min(s.head - s.tail, n - got);
            const size_t from = s.tail % capacity;
            const size_t first = std::min(k, capacity - from);
            std::copy_n(s.ring.data() + from * s.ch, first * s.ch, out + got * s.ch);
            std::copy_n(s.ring.data(), (k - first) * s.ch, out + (got + first) * s.ch);
            s.tail += k;
            got += k;
            if (k > 0) s.space.notify_one();
            if (got == n || s.done || console_quit_pending()) break;
            // A quit signal does not end a wait on a condition: the wait looks up now and then.
            s.data.wait_for(lk, std::chrono::milliseconds(20));
        }
        return static_cast<sf_count_t>(got);
    }

  private:
    static constexpr size_t capacity = 16384;  // frames
    static constexpr size_t piece = 4096;      // frames the thread reads at a time

    struct shared {
        shared(SNDFILE* f, int channels) : sf(f), ch(static_cast<size_t>(channels)), ring(capacity * ch) {}
        SNDFILE* sf;
        size_t ch;
        std::vector<float> ring;
        std::mutex m;
        std::condition_variable data, space, finished;
        size_t head = 0, tail = 0;  // frames written and taken since the start
        bool done = false;          // the stream has ended: no more frames come
        bool stop = false;          // the input is closing
        bool ended = false;         // the thread has done its last with the file
        bool orphaned = false;      // nobody waits for the thread: it closes the file
    };

    static void run(shared& s) {
        std::vector<float> buf(piece * s.ch);
        std::unique_lock<std::mutex> lk(s.m);
        while (!s.stop) {
            if (capacity - (s.head - s.tail) < piece) {
                s.space.wait(lk);
                continue;
            }
            lk.unlock();
            const sf_count_t got = sf_readf_float(s.sf, buf.data(), static_cast<sf_count_t>(piece));
            lk.lock();
            if (got <= 0) {
                s.done = true;
                s.data.notify_one();
                break;
            }
            const size_t k = static_cast<size_t>(got);
            const size_t at = s.head % capacity;
            const size_t first = std::min(k, capacity - at);
            std::copy_n(buf.data(), first * s.ch, s.ring.data() + at * s.ch);
            std::copy_n(buf.data() + first * s.ch, (k - first) * s.ch, s.ring.data());
            s.head += k;
            s.data.notify_one();
        }
        s.ended = true;
        s.finished.notify_one();
        const bool close = s.orphaned;
        lk.unlock();
        if (close) sf_close(s.sf);
    }

    std::shared_ptr<shared> s_;
    std::thread thread_;
};

sf_count_t decoder::read_frames(sf_count_t want) {
    return pipe_ ? pipe_->read(frames_.data(), want) : sf_readf_float(sf_, frames_.data(), want);
}

// A thread that runs the decoder ahead of the card through a ring of `capacity` samples, so
// that decoding and resampling take another core while the program analyses. One writer (the
// thread), one reader (the program's thread). Each side waits only when the ring is full or
// empty; it says so in its flag before it looks again, and the other side, which moves its
// index before it looks at the flag, wakes it (both in sequentially consistent order, so one
// of them always sees the other). The writer is woken once half the ring is free, not at
// every read.
class read_ahead {
  public:
    static constexpr size_t capacity = 32768;  // about 2 s at the card's rates

    explicit read_ahead(decoder& d) : dec_(d), ring_(capacity) {}
    // Every sample written into the ring is multiplied by `g`; set while the writer is stopped.
    void set_gain(float g) { gain_ = g; }
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;
    ~read_ahead() { stop(); }

    void start() {
        stop();
        head_.store(0);
        tail_.store(0);
        head_seen_ = tail_own_ = 0;
        done_.store(false);
        stopping_.store(false);
        // Signals are the program's: its blocking calls must see them, not this thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        thread_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    void stop() {
        if (!thread_.joinable()) return;
        stopping_.store(true);
        {
            std::lock_guard<std::mutex> g(m_);
            space_.notify_one();
        }
        thread_.join();
    }

    // Up to `n` samples into `out`, waiting for the writer when the ring is empty; fewer only
    // at the end of the recording. The card asks for a few at a time, which are mostly there
    // and in one piece of the ring.
    size_t take(float* out, size_t n) {
        if (head_seen_ - tail_own_ < n) head_seen_ = head_.load();
        const size_t at = tail_own_ % capacity;
        if (head_seen_ - tail_own_ >= n && n <= capacity - at) {
            std::copy_n(ring_.data() + at, n, out);
            taken(n);
            return n;
        }
        return take_pieces(out, n);
    }

    // The samples take() would hand out next that are in the ring now, up to `n` and up to the
    // ring's end, without taking them: they stay where they are until they are taken.
    size_t look(const float*& at, size_t n) {
        if (head_seen_ - tail_own_ < n) head_seen_ = head_.load();
        const size_t from = tail_own_ % capacity;
        at = ring_.data() + from;
        return std::min({n, head_seen_ - tail_own_, capacity - from});
    }
    // Takes `n` samples that look() showed.
    void drop(size_t n) { taken(n); }

  private:
    // What take() does when the samples are not there yet or wrap round the ring; kept out of
    // the usual case's way.
    [[gnu::noinline]] size_t take_pieces(float* out, size_t n) {
        size_t i = 0;
        while (i < n) {
            size_t avail = head_seen_ - tail_own_;
            if (avail == 0) {
                head_seen_ = head_.load();
                avail = head_seen_ - tail_own_;
                if (avail == 0) {
                    if (!wait_data()) break;
                    continue;
                }
            }
            const size_t k = std::min(n - i, avail);
            const size_t from = tail_own_ % capacity;
            const size_t first = std::min(k, capacity - from);
            std::copy_n(ring_.data() + from, first, out + i);
            std::copy_n(ring_.data(), k - first, out + i + first);
            i += k;
            taken(k);
        }
        return i;
    }

    void run() {
        size_t head = 0;
        std::span<const float> piece;
        while (!stopping_.load() && dec_.next(piece)) {
            size_t off = 0;
            while (off < piece.size()) {
                const size_t free = capacity - (head - tail_.load());
                if (free == 0) {
                    if (!wait_space(head)) return;
                    continue;
                }
                const size_t k = std::min(free, piece.size() - off);
                const size_t at = head % capacity;
                const size_t first = std::min(k, capacity - at);
                put(piece.data() + off, first, ring_.data() + at);
                put(piece.data() + off + first, k - first, ring_.data());
                off += k;
                head += k;
                head_.store(head);
                wake_reader();
            }
        }
        done_.store(true);
        wake_reader();
    }

    void put(const float* from, size_t n, float* to) const {
        if (gain_ == 1.0f) {
            std::copy_n(from, n, to);
            return;
        }
        for (size_t i = 0; i < n; ++i) to[i] = from[i] * gain_;
    }

    void taken(size_t k) {
        tail_own_ += k;
        tail_.store(tail_own_);
        if (writer_waiting_.load()) wake_writer();
    }

    [[gnu::noinline]] void wake_writer() {
        if (capacity - (head_.load() - tail_own_) >= capacity / 2 && writer_waiting_.exchange(false)) {
            std::lock_guard<std::mutex> g(m_);
            space_.notify_one();
        }
    }

    void wake_reader() {
        if (reader_waiting_.load() && reader_waiting_.exchange(false)) {
            std::lock_guard<std::mutex> g(m_);
            data_.notify_one();
        }
    }

    // False when told to stop.
    bool wait_space(size_t head) {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            writer_waiting_.store(true);
            if (stopping_.load()) return false;
            if (capacity - (head - tail_.load()) >= capacity / 2) {
                writer_waiting_.store(false);
                return true;
            }
            space_.wait(lk);
        }
    }

    // False when the recording has ended and everything was taken.
    bool wait_data() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            reader_waiting_.store(true);
            const bool done = done_.load();  // before the index: the last samples come first
            head_seen_ = head_.load();
            if (head_seen_ != tail_own_ || done) {
                reader_waiting_.store(false);
                return head_seen_ != tail_own_;
            }
            data_.wait(lk);
        }
    }

    decoder& dec_;
    std::vector<float> ring_;
    float gain_ = 1.0f;
    // Samples written and taken since the start, and the flags, each on a cache line of its own
    // so that neither side's writes slow the other's reads.
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
    alignas(64) std::atomic<bool> writer_waiting_{false};
    alignas(64) std::atomic<bool> reader_waiting_{false};
    alignas(64) std::atomic<bool> done_{false}, stopping_{false};
    size_t head_seen_ = 0, tail_own_ = 0;  // the reader's copies
    std::mutex m_;
    std::condition_variable space_, data_;
    std::thread thread_;
};

// A file's peak is scanned in pieces of this many bytes, and a long one in up to max_scan_parts
// parts of at least scan_part_bytes side by side.
constexpr size_t scan_piece_bytes = size_t{1} << 18;
constexpr uint64_t scan_part_bytes = uint64_t{4} << 20;
constexpr uint64_t max_scan_parts = 4;

class file_input final : public audio_input {
  public:
    // A file that can seek is read ahead on a thread. A pipe is decoded and resampled on the
    // program's thread, its frames read on one: a rate change carries on from where the
    // decoder has read to, which only the card's own reads decide.
    file_input(SNDFILE* sf, const SF_INFO& info, std::string path)
        : path_(std::move(path)),
          sf_(sf),
          info_(info),
          pipe_(info.seekable ? nullptr : std::make_unique<pipe_reader>(sf, info.channels)),
          dec_(sf, info_, pipe_.get()) {
        if (info_.seekable) ahead_ = std::make_unique<read_ahead>(dec_);
    }
    ~file_input() override {
        ahead_.reset();
        if (pipe_) {
            pipe_.reset();  // closes the file, or leaves that to its thread
        } else {
            sf_close(sf_);
        }
    }

    // Scanned when first asked, before anything is read (the reader has not started), and only
    // then: a run that never asks reads the file once.
    double peak() const override {
        if (!scanned_ && info_.seekable && !dec_.planned()) {
            scanned_ = true;
            peak_ = scan_peak();
        }
        return peak_;
    }

    double seconds() const override {
        // A pipe or a stream tells no length it could keep to.
        if (!info_.seekable || info_.frames <= 0 || info_.frames == SF_COUNT_MAX) return 0.0;
        return static_cast<double>(info_.frames) / info_.samplerate;
    }

    // Taken by the reader thread ahead of the card; a pipe, read on the card's thread, leaves it
    // to the reads.
    bool take_gain(float g) override {
        if (!ahead_ || dec_.planned()) return false;
        ahead_->set_gain(g);
        return true;
    }

    void set_rate(double hz) override {
        if (dec_.planned() && hz == dec_.out_hz()) return;
        // Carry on from the first sample not yet handed out, so a rate change neither repeats
        // nor skips any of the recording. A pipe cannot go back: it carries on from where it
        // has been read to.
        sf_count_t pos = 0;
        if (ahead_) ahead_->stop();
        if (dec_.planned() && info_.seekable) {
            pos = plan_start_ + static_cast<sf_count_t>(
                                    std::llround(static_cast<double>(served_) * info_.samplerate / dec_.out_hz()));
            if (pos > info_.frames) pos = info_.frames;
            const sf_count_t at = sf_seek(sf_, pos, SEEK_SET);
            if (at < 0) pos = sf_seek(sf_, 0, SEEK_CUR);
        }
        plan(hz, pos);
    }

    void read(float* out, size_t n) override {
        if (!dec_.planned()) plan(info_.samplerate, 0);
        const size_t i = ahead_ ? ahead_->take(out, n) : take(out, n);
        served_ += i;
        if (i < n) ended(out + i, n - i);
    }

    // A file read ahead shows what its reader has put in the ring; a pipe shows nothing.
    bool shows_ahead() const override { return ahead_ != nullptr; }
    size_t look_ahead(const float*& at, size_t n) override {
        if (!ahead_ || !dec_.planned()) return 0;
        return ahead_->look(at, n);
    }

    void skip(size_t n) override {
        if (!ahead_) {
            audio_input::skip(n);
            return;
        }
        ahead_->drop(n);
        served_ += n;
    }

  private:
    [[gnu::noinline]] void ended(float* out, size_t n) {
        std::fill(out, out + n, 0.0f);
        report_end();
    }

    // The least and the greatest of n 16-bit little-endian samples, each no further from 0 than
    // lo and hi already are.
    static void extremes(const unsigned char* raw, size_t n, int16_t& lo, int16_t& hi) {
        int16_t a = lo, b = hi;
        for (size_t i = 0; i < n; ++i) {
            const auto v = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
            a = std::min(a, v);
            b = std::max(b, v);
        }
        lo = a;
        hi = b;
    }

    // The extremes of frames first .. last - 1 of a 16-bit file, read on a handle of its own;
    // false when they cannot be read.
    bool scan_frames(sf_count_t first, sf_count_t last, int16_t& lo, int16_t& hi) const {
        SF_INFO info{};
        SNDFILE* sf = sf_open(path_.c_str(), SFM_READ, &info);
        if (!sf) return false;
        const size_t frame = 2 * static_cast<size_t>(info_.channels);
        bool ok = info.frames == info_.frames && info.format == info_.format && sf_seek(sf, first, SEEK_SET) == first;
        std::vector<unsigned char> raw(scan_piece_bytes / frame * frame);
        lo = 0;
        hi = 0;
        for (auto left = static_cast<uint64_t>(last - first) * frame; ok && left > 0;) {
            const auto want = static_cast<sf_count_t>(std::min<uint64_t>(raw.size(), left));
            const sf_count_t got = sf_read_raw(sf, raw.data(), want);
            ok = got == want;
            if (ok) extremes(raw.data(), static_cast<size_t>(got) / 2, lo, hi);
            left -= static_cast<uint64_t>(want);
        }
        sf_close(sf);
        return ok;
    }

    // The largest magnitude in the file, or -1 if it cannot be read; the file is left at its
    // start. 16-bit little-endian PCM, the usual recording, is read as it is stored: its samples
    // over 32768 are the magnitudes libsndfile's own scan finds, at a fraction of the work.
    double scan_peak() const {
        const bool pcm16_le = (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
                              (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
                              ((info_.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_FILE ||
                               (info_.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_LITTLE);
        if (pcm16_le) {
            // A long file in parts side by side, each on a handle of its own (the largest
            // magnitude is the same found in any order); a part that cannot be read leaves the
            // whole to the scan on this handle.
            const size_t frame = 2 * static_cast<size_t>(info_.channels);
            const auto bytes = static_cast<uint64_t>(info_.frames) * frame;
            const int parts = static_cast<int>(std::min<uint64_t>(max_scan_parts, bytes / scan_part_bytes));
            if (parts > 1 && !path_.empty()) {
                std::vector<int16_t> lo(static_cast<size_t>(parts)), hi(lo.size());
                std::vector<char> read(lo.size(), 0);
                std::vector<std::thread> threads;
                for (int p = 0; p < parts; ++p) {
                    const sf_count_t first = info_.frames * p / parts, last = info_.frames * (p + 1) / parts;
                    threads.emplace_back([&, p, first, last] {
                        read[static_cast<size_t>(p)] =
                            scan_frames(first, last, lo[static_cast<size_t>(p)], hi[static_cast<size_t>(p)]);
                    });
                }
                for (std::thread& t : threads) t.join();
                if (std::all_of(read.begin(), read.end(), [](char r) { return r != 0; })) {
                    const int a = *std::min_element(lo.begin(), lo.end());
                    const int b = *std::max_element(hi.begin(), hi.end());
                    return static_cast<double>(std::max(-a, b)) / 32768.0;
                }
            }
        }
        if (pcm16_le && sf_seek(sf_, 0, SEEK_SET) == 0) {
            std::vector<unsigned char> raw(scan_piece_bytes);
            int lo = 0, hi = 0;
            const size_t frame = 2 * static_cast<size_t>(info_.channels);
            const size_t want = raw.size() / frame * frame;
            sf_count_t got = 0;
            while ((got = sf_read_raw(sf_, raw.data(), static_cast<sf_count_t>(want))) > 0) {
                int16_t a = 0, b = 0;
                extremes(raw.data(), static_cast<size_t>(got) / 2, a, b);
                lo = std::min<int>(lo, a);
                hi = std::max<int>(hi, b);
            }
            if (got == 0 && sf_seek(sf_, 0, SEEK_SET) == 0) return static_cast<double>(std::max(-lo, hi)) / 32768.0;
        }
        // Any other file: libsndfile's scan, which seeks back to the start.
        std::vector<double> ch(static_cast<size_t>(info_.channels), 0.0);
        if (sf_command(sf_, SFC_CALC_NORM_MAX_ALL_CHANNELS, ch.data(), static_cast<int>(ch.size() * sizeof(double))) !=
            0)
            return -1.0;
        double p = 0.0;
        for (double c : ch) p = std::max(p, std::fabs(c));
        return p;
    }

    void plan(double hz, sf_count_t pos) {
        dec_.plan(hz);
        plan_start_ = pos;
        served_ = 0;
        ready_ = {};
        pos_ = 0;
        if (ahead_) ahead_->start();
    }

    // The decoder on this thread: up to `n` samples, fewer only at the end.
    [[gnu::noinline]] size_t take(float* out, size_t n) {
        // The card asks for a few samples at a time; most of them are there already.
        if (n <= ready_.size() - pos_) {
            std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out);
            pos_ += n;
            return n;
        }
        size_t i = 0;
        while (i < n) {
            if (pos_ == ready_.size()) {
                if (!dec_.next(ready_)) {
                    ready_ = {};
                    pos_ = 0;
                    break;
                }
                pos_ = 0;
            }
            const size_t k = std::min(n - i, ready_.size() - pos_);
            std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(pos_), k, out + i);
            pos_ += k;
            i += k;
        }
        return i;
    }

    std::string path_;  // opened again for a long file's peak
    SNDFILE* sf_;
    SF_INFO info_;
    std::unique_ptr<pipe_reader> pipe_;
    mutable double peak_ = -1.0;  // -1: not scanned (a pipe)
    mutable bool scanned_ = false;
    decoder dec_;
    std::unique_ptr<read_ahead> ahead_;
    std::span<const float> ready_;  // output not yet handed out, from pos_ on
    size_t pos_ = 0;
    sf_count_t plan_start_ = 0;
    uint64_t served_ = 0;
};

}  // namespace

bool is_audio_file(const std::string& path) {
    std::error_code ec;
    // Only a regular file: opening a FIFO or a device to look at it could wait for ever.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) return false;
    sf_close(sf);
    return true;
}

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
    return std::make_unique<file_input>(sf, info, path);
}

}  // namespace host
