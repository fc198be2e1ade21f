#include "platform/host/soundsetup.h"

#include "platform/host/console.h"
#include "platform/pc/card.h"
#include "platform/pc/clock.h"
#include "platform/pc/dma.h"
#include "platform/pc/resdriver.h"

namespace host {

namespace {

std::unique_ptr<audio_input> current;

uint64_t device_clock(void* self) { return static_cast<audio_input*>(self)->device_ns(); }

}  // namespace

void sound_setup(const sound_options& opt, std::unique_ptr<audio_input> input) {
    sound_teardown();
    pc::dma_install();
    if (!input) return;
    current = std::move(input);
    current->on_end([] { console_push_end(); });
    pc::card_install(pc::card_options{opt.dma, opt.irq}, current.get());
    pc::resdriver_install(opt.dma, opt.irq);
    if (current->live()) pc::clock_set_source(&device_clock, current.get());
}

void sound_teardown() { sound_unplug().reset(); }

std::unique_ptr<audio_input> sound_unplug() {
    if (!current) return nullptr;
    pc::resdriver_remove();
    pc::card_remove();
    if (current->live()) pc::clock_set_source(nullptr, nullptr);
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

}  // namespace host
