/*
 * Connects one audio input to the emulated card, and checks, names or opens the input that the
 * options choose. `current` owns the input while the card and perhaps the clock hold plain
 * pointers to it. Set-up therefore starts with a teardown and installs the card before its
 * resident driver; `sound_unplug` takes them off in reverse before it gives the input up.
 */
#include "platform/host/soundsetup.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/console.h"
#include "platform/pc/card.h"
#include "platform/pc/clock.h"
#include "platform/pc/dma.h"
#include "platform/pc/resdriver.h"

namespace host {

namespace {

std::unique_ptr<audio_input> current;

// `self` is the pointer held by `current`, so the clock has to let go of it before the input is
// destroyed.
uint64_t device_clock(void* self) { return static_cast<audio_input*>(self)->device_ns(); }

// A name as it would be typed again in a shell: in single quotes unless it needs none.
std::string as_typed(const std::string& name) {
    const char* plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/+-";
    if (name.find_first_not_of(plain) == std::string::npos) return name;
    std::string typed(1, '\'');
    for (const char c : name) {
        if (c == '\'') {
            // No escape works inside single quotes: the quote is closed, an escaped one added and
            // a new one opened, so it's.wav becomes 'it'\''s.wav'.
            typed.append("'\\''");
        } else {
            typed.push_back(c);
        }
    }
    typed.push_back('\'');
    return typed;
}

}  // namespace

void sound_setup(const sound_options& opt, std::unique_ptr<audio_input> input) {
    // Assigning `current` first would destroy the old input while the card still pointed at it.
    sound_teardown();
    pc::dma_install();
    if (!input) return;
    current = std::move(input);
    current->on_end([] { console_push_end(); });
    pc::card_install(pc::card_options{opt.dma, opt.irq}, current.get());
    pc::resdriver_install(opt.dma, opt.irq);
    if (current->live()) pc::clock_set_source(&device_clock, current.get());
}

// Unplugging empties `current`; the reset then destroys the input, after the devices are gone.
void sound_teardown() { sound_unplug().reset(); }

std::unique_ptr<audio_input> sound_unplug() {
    if (!current) return nullptr;
    pc::resdriver_remove();
    pc::card_remove();
    if (current->live()) pc::clock_set_source(nullptr, nullptr);
    // The move leaves `current` null, so a second call returns null at once.
    return std::move(current);
}

std::unique_ptr<audio_input> open_audio_input(const platform_options& o, std::string& error) {
    switch (o.input) {
        case input_kind::file:
            return open_file_input(o.input_file, error);
        case input_kind::tone:
            return open_tone_input(o.tone_hz, o.tone_seconds, error);
        case input_kind::live:
        default:
            return open_live_input(o.input_file, error);
    }
}

bool input_is_stdin(const platform_options& o) {
    if (o.input != input_kind::file) return false;
    struct stat in {
    }, file{};
    // Device and inode together identify a file, whatever path led to it; if either lookup fails
    // the answer is false.
    return fstat(STDIN_FILENO, &in) == 0 && stat(o.input_file.c_str(), &file) == 0 && in.st_dev == file.st_dev &&
           in.st_ino == file.st_ino;
}

bool check_input(const platform_options& o, std::string& error) {
    // A word without an option only opens the start-up menu, and the run would capture live.
    if (!o.input_given) {
        for (const std::string& a : o.program_args) {
            if (!is_audio_file(a)) continue;
            error = a + " is an audio file: give it as --input " + as_typed(a) +
                    " (a word without an option opens the start-up menu)";
            return false;
        }
    }
    // The keyboard would be read as sound, and nothing would ever come.
    if (input_is_stdin(o) && isatty(STDIN_FILENO)) {
        error = "--input " + o.input_file +
                ": standard input is the terminal, not sound; pipe the audio in (cat song.wav | "
                "mirelath --input -) or give the file with --input FILE";
        return false;
    }
    return true;
}

}  // namespace host
