// Installs the emulated machine's sound hardware: the DMA controllers always; with an audio
// input also the sound card fed by it and the card's resident driver. Without an input the
// driver is absent and the program reports a missing card.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/audioin.h"
#include "platform/host/options.h"

namespace host {

struct sound_options {
    uint16_t dma = 1;   // the card's DMA channel, as its driver reports it
    uint16_t irq = 10;  // its IRQ line
};

// Call after pc::machine_reset() and after pc::clock_configure(). Takes the input over (null:
// no card). When a finite input (file, timed tone) is used up, Esc is pressed for the operator
// (console_push_end()). A live input becomes the clock's time source, which real pacing
// follows (virtual pacing ignores it). Calling it again replaces the earlier set-up.
void sound_setup(const sound_options& opt, std::unique_ptr<audio_input> input);
// Takes the card and its driver off the machine and closes the input.
void sound_teardown();
// As sound_teardown, the input handed back open: its close may wait on a sound server.
std::unique_ptr<audio_input> sound_unplug();

// The input the platform options name: a file, a live device or a tone. Null with a one-line
// reason in `error` when it cannot be opened.
std::unique_ptr<audio_input> open_audio_input(const platform_options& o, std::string& error);
// True when the input is an audio file that is standard input itself (`--input /dev/stdin`).
bool input_is_stdin(const platform_options& o);
// What the command line says about the input that cannot be meant, found before anything
// starts: an audio file named without --input, or standard input to be read for sound while
// it is the terminal. False with a one-line reason and the command that was meant.
bool check_input(const platform_options& o, std::string& error);

}  // namespace host
