// Entry point: the platform takes its own options off the command line, powers the emulated PC
// up with its sound card, screen and keyboard, runs the program, and reports on the run.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/mirelath.h"
#include "platform/host/bounded.h"
#include "platform/host/console.h"
#include "platform/host/dos.h"
#include "platform/host/figures.h"
#include "platform/host/framebuffer.h"
#include "platform/host/midiport.h"
#include "platform/host/mixerlink.h"
#include "platform/host/options.h"
#include "platform/host/roll.h"
#include "platform/host/shown.h"
#include "platform/host/soundsetup.h"
#include "platform/pc/clock.h"
#include "platform/pc/diag.h"
#include "platform/pc/exitchain.h"
#include "platform/pc/machine.h"
#include "platform/pc/mpu401.h"
#include "app/runreport.h"

namespace {

// Messages name files and devices from outside: shown escaped, so none reaches the terminal raw.
void say(const std::string& text) { std::fprintf(stderr, "mirelath: %s\n", host::shown(text).c_str()); }

// The piano roll of the file the run wrote, read back from the disk. False when it was asked
// for and could not be written.
bool write_roll(const std::string& path) {
    const host::run_figures& f = host::figures;
    if (!f.wrote) {
        say("no MIDI file was written, so no piano roll either (" + path + ")");
        return true;
    }
    struct stat roll {
    }, midi{};
    // Read back only from a regular file: a pipe or a device it went to would wait for ever.
    if (stat(f.file.c_str(), &midi) != 0 || !S_ISREG(midi.st_mode)) {
        say(f.file + " is not a regular file to read back: no piano roll written");
        return false;
    }
    if (stat(path.c_str(), &roll) == 0 && roll.st_dev == midi.st_dev && roll.st_ino == midi.st_ino) {
        say("--roll " + path + " is the MIDI file itself: no piano roll written");
        return false;
    }
    std::ifstream in(f.file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        say("cannot read " + f.file + " for the piano roll: " + std::strerror(errno));
        return false;
    }
    host::font8x8 font;
    if (!host::graphics_driver_font(font)) say("no font found for the piano roll's texts; drawn without them");
    std::string why;
    if (!host::roll_write(path, bytes, f.file, f.analysis, font, why)) {
        std::fprintf(stderr, "mirelath: %s\n", why.c_str());  // names in it are shown already
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit makes a write fail (EFBIG) as a full disk does, so that the recording
    // is rescued instead of the program being killed half way through the file.
    signal(SIGXFSZ, SIG_IGN);
    // The graphics driver and the mixer utility are installed next to the program.
    host::dos_set_program_dir(host::dos_executable_dir());
    host::platform_options opts;
    std::string error;
    if (!host::parse_options(std::vector<std::string>(argv + 1, argv + argc), opts, error)) {
        say(error);
        return 2;
    }
    if (opts.help) {
        std::fputs(host::usage_text().c_str(), stdout);
        return 0;
    }
    if (opts.version) {
        std::fputs(host::version_text().c_str(), stdout);
        return 0;
    }
    if (!host::check_options(opts, error) || !host::check_input(opts, error)) {
        say(error);
        return 2;
    }

    // The input is opened before anything starts, so that a bad one is only an error line. A
    // live device may keep the start waiting on a sound server, which a quit ends.
    if (opts.input == host::input_kind::live) host::console_catch_quit_signals();
    std::unique_ptr<host::audio_input> input = host::open_audio_input(opts, error);
    if (!input) {
        // Every failed live input gets the same way out: a file, or the help.
        const std::string hint = "; give a sound file with --input FILE, or see --help";
        if (opts.input_given && opts.input != host::input_kind::live) {
            say(error);
            return 1;
        }
        if (opts.input_given) {
            say(error + hint);
            return 1;
        }
        say("no live input device (" + error + ")" + hint);
    }
    const bool live = input && input->live();

    // The gain ahead of the card: as asked, or, unasked, automatic when the analysis the run
    // starts with is the pitch analysis (named by the option or the environment, in any case,
    // as the program reads it) and off for the designed one.
    host::input_gain gain = opts.gain;
    if (!opts.gain_given) {
        std::string a = opts.analysis;
        if (a.empty())
            if (const char* env = std::getenv("MIRELATH_ANALYSIS")) a = env;
        for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        gain.kind = a == "pitch" ? host::input_gain::mode::automatic : host::input_gain::mode::off;
    }
    double gain_db = 0.0;
    input = host::with_input_gain(std::move(input), gain, &gain_db);

    bool window = false;
    if (opts.display == host::display_choice::window) {
        window = host::display_server_available();
        if (!window) say("no display server answers; running without a window");
    } else if (opts.display == host::display_choice::automatic) {
        window = host::display_server_available();
    }

    // An endless source runs at the speed of its sound: at virtual pace it would make hours of
    // sound in moments, one note as long as the run.
    bool real = window || (opts.input == host::input_kind::tone && opts.tone_seconds == 0);
    if (opts.pace == host::pace_kind::real_time) real = true;
    if (opts.pace == host::pace_kind::virtual_time) real = false;
    if (live) {
        if (opts.pace == host::pace_kind::virtual_time) say("live input is always real-paced");
        real = true;
    }

    pc::machine_reset(opts.heap_base, opts.heap_bytes);
    // The emulated devices' warnings come while the progress line may stand: it gives way first.
    pc::diag_set_sink([](pc::diag_kind kind, const std::string& line) {
        if (kind != pc::diag_kind::warning) return;
        host::console_before_output();
        say("warning: " + line);
    });
    // In virtual time a pass of the capture loop is three instructions and a keyboard poll:
    // 1 + 1 + 1 + 497 µs, about 32 passes per block of 15.9 ms. Block interrupts then come at
    // the poll, as they mostly would on the machine, and every block is drawn in its own column.
    pc::clock_configure(real ? pc::pacing::real_time : pc::pacing::virtual_time, 1000);
    pc::clock_set_poll_step(497000);
    // An input of known length shows how far it has got; any other how long it has run.
    const double input_seconds = input ? input->seconds() : 0.0;
    host::sound_setup(host::sound_options{static_cast<uint16_t>(opts.dma), static_cast<uint16_t>(opts.irq)},
                      std::move(input));
    host::console_use_terminal();
    // Audio behind a pipe on standard input: the keyboard must not take its bytes for keys.
    if (host::input_is_stdin(opts)) host::console_stdin_taken();
    host::console_set_poll_yield(real);
    host::graphics_configure(window ? host::display_kind::window : host::display_kind::none, opts.png);
    host::graphics_set_watched(window || !opts.png.empty());
    // The hook before the link: a fatal signal at any moment after its files exist removes them.
    host::console_set_death_hook(&host::mixerlink_remove_at_death);
    if (!host::mixerlink_open(&error)) say(error);
    host::dos_set_args(opts.program_args);
    // The program reads its analysis from its environment, as a program of its kind would.
    if (!opts.analysis.empty()) ::setenv("MIRELATH_ANALYSIS", opts.analysis.c_str(), 1);
    if (!opts.output.empty()) ::setenv("MIRELATH_OUTPUT", opts.output.c_str(), 1);
    if (host::output_name(opts) == "-") {
        // Standard output carries the file alone.
        host::console_texts_to_error_stream();
        host::dos_stdout_taken();
    }

    // The live MIDI port is reached through the MIDI interface of the period, an MPU-401 in
    // UART mode, which the system looks for when MIRELATH_MPU names its port. Without a host
    // port there is no interface either, and the run goes on with the file alone.
    std::unique_ptr<host::midi_port> midi;
    if (opts.midi_out) {
        host::midi_port_request req;
        host::parse_midi_request(opts.midi_out_value, req, error);
        midi = host::open_midi_port(req, error);
        if (!midi) say(error + "; going on without it");
    }
    // MIRELATH_MIDI_TRACE=FILE writes every message the interface passes on, as a line: the
    // blocks the program had taken from the ring when it was sent, the machine's time in ns,
    // the bytes in hex. With virtual pacing it is what a live port would hear, block by block,
    // the same on every run; the file's events are as without it.
    std::FILE* midi_trace = nullptr;
    if (const char* path = std::getenv("MIRELATH_MIDI_TRACE"); path && *path) {
        midi_trace = std::fopen(path, "w");
        if (!midi_trace) say(std::string("cannot write the MIDI trace ") + path);
    }
    if (midi || midi_trace) {
        pc::mpu401_install(pc::mpu401_default_base);
        pc::mpu401_set_sink([&midi, midi_trace](const uint8_t* m, size_t n) {
            if (midi_trace) {
                std::fprintf(midi_trace, "%lld %llu", static_cast<long long>(host::figures.blocks_taken),
                             static_cast<unsigned long long>(pc::clock_now_ns()));
                for (size_t i = 0; i < n; ++i) std::fprintf(midi_trace, " %02x", m[i]);
                std::fputc('\n', midi_trace);
            }
            if (midi) midi->send(m, n);
        });
        setenv("MIRELATH_MPU", "330", 1);
    } else {
        unsetenv("MIRELATH_MPU");
    }
    // A tick of one block at the card's real rate, or the fixed tempo; not given, the program
    // chooses by its analysis.
    if (opts.tempo_given) {
        setenv("MIRELATH_TEMPO", opts.tempo_block ? "block" : "fixed", 1);
    } else {
        unsetenv("MIRELATH_TEMPO");
    }

    host::progress_start(input_seconds);

    const int rc = pc::run_program(&mirelath_main);
    host::figures.input_gain_db = gain_db;  // the program starts its figures afresh

    host::graphics_shutdown();
    host::console_restore();
    host::progress_finish();
    if (rc != 0 && rc != 3) host::figures.wrote = false;  // 3: written, though cut short
    if (host::figures.blocks_counted > 0 || host::figures.wrote) {
        std::fprintf(stderr, "%s\n", host::shown(host::run_summary(rc, host::figures)).c_str());
        const std::string hint = host::analysis_hint(host::figures);
        if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
    }
    host::mixerlink_close();
    if (midi || midi_trace) {
        pc::mpu401_set_sink(nullptr);
        pc::mpu401_remove();
        if (midi_trace) std::fclose(midi_trace);
    }
    // The MIDI port waits until what was sent has left, and a device's close waits on its sound
    // server: a server that has stopped answering must not hold the exit, now that the file is
    // written and the terminal is back. The closes get 2 s, less after a quit; then, or when a
    // device that opened too late to be used is still being opened, the process ends without
    // them, since nothing may close what their threads hold.
    host::midi_port* port = midi.release();
    host::audio_input* in = host::sound_unplug().release();
    host::run_bounded(
        [port, in] {
            delete port;
            delete in;
        },
        std::chrono::milliseconds(2000), std::chrono::milliseconds(700));
    const bool roll_ok = opts.roll.empty() || write_roll(opts.roll);
    // A picture asked for and not written fails the run as the MIDI file's write would.
    const int status = rc == 0 && (host::graphics_picture_failed() || !roll_ok) ? 1 : rc;
    if (host::work_left_running()) {
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}
