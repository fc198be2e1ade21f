// Entry point: the platform takes its own options off the command line, powers the emulated PC
// up with its sound card, screen and keyboard, runs the program, and reports on the run.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/mirelath.h"
#include "platform/host/bounded.h"
#include "platform/host/console.h"
#include "platform/host/dos.h"
#include "platform/host/framebuffer.h"
#include "platform/host/midiport.h"
#include "platform/host/mixerlink.h"
#include "platform/host/options.h"
#include "platform/host/shown.h"
#include "platform/host/soundsetup.h"
#include "platform/pc/clock.h"
#include "platform/pc/diag.h"
#include "platform/pc/exitchain.h"
#include "platform/pc/machine.h"
#include "platform/pc/mpu401.h"
#include "platform/runreport.h"

namespace {

// Messages name files and devices from outside: shown escaped, so none reaches the terminal raw.
void say(const std::string& text) { std::fprintf(stderr, "mirelath: %s\n", host::shown(text).c_str()); }

// An audio file that is standard input itself (`--input /dev/stdin` behind a pipe): the
// keyboard must not take its bytes for keys.
bool input_is_stdin(const host::platform_options& o) {
    if (o.input != host::input_kind::file) return false;
    struct stat in {}, file {};
    return fstat(STDIN_FILENO, &in) == 0 && stat(o.input_file.c_str(), &file) == 0 &&
           in.st_dev == file.st_dev && in.st_ino == file.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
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
    if (!host::check_options(opts, error)) {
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

    bool window = false;
    if (opts.display == host::display_choice::window) {
        window = host::display_server_available();
        if (!window) say("no display server answers; running without a window");
    } else if (opts.display == host::display_choice::automatic) {
        window = host::display_server_available();
    }

    bool real = window;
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
    host::sound_setup(host::sound_options{static_cast<uint16_t>(opts.dma),
                                          static_cast<uint16_t>(opts.irq)},
                      std::move(input));
    host::console_use_terminal();
    if (input_is_stdin(opts)) host::console_stdin_taken();
    host::console_set_poll_yield(real);
    host::graphics_configure(window ? host::display_kind::window : host::display_kind::none,
                             opts.png);
    if (!host::mixerlink_open(&error)) say(error);
    host::console_set_death_hook(&host::mixerlink_remove_at_death);
    host::dos_set_args(opts.program_args);
    // The program reads its analysis from its environment, as a program of its kind would.
    if (!opts.analysis.empty()) ::setenv("MIRELATH_ANALYSIS", opts.analysis.c_str(), 1);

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
    if (midi) {
        pc::mpu401_install(pc::mpu401_default_base);
        pc::mpu401_set_sink([&midi](const uint8_t* m, size_t n) { midi->send(m, n); });
        setenv("MIRELATH_MPU", "330", 1);
    } else {
        unsetenv("MIRELATH_MPU");
    }
    // A tick of one block at the card's real rate instead of the fixed tempo.
    if (opts.tempo_block) {
        setenv("MIRELATH_TEMPO", "block", 1);
    } else {
        unsetenv("MIRELATH_TEMPO");
    }

    host::progress_start(input_seconds);

    const int rc = pc::run_program(&mirelath_main);

    host::graphics_shutdown();
    host::console_restore();
    host::progress_finish();
    if (rc != 0) host::figures.wrote = false;
    if (host::figures.blocks_counted > 0 || host::figures.wrote)
        std::fprintf(stderr, "%s\n", host::shown(host::run_summary(rc, host::figures)).c_str());
    host::mixerlink_close();
    if (midi) {
        pc::mpu401_set_sink(nullptr);
        pc::mpu401_remove();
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
    if (host::work_left_running()) {
        std::fflush(nullptr);
        _exit(rc);
    }
    return rc;
}
