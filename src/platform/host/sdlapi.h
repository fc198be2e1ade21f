// SDL2, loaded when a window or a live input first needs it. A run from a file without a
// window never loads it, nor the display and sound-server libraries it brings along, whose
// loading took longer than the whole start-up of the program otherwise.
#pragma once
#include <SDL.h>

#include <string>

namespace host {

// clang-format off
#define MIRELATH_SDL_FUNCTIONS(X)                                                                \
    X(SetHint) X(getenv) X(GetError) X(InitSubSystem) X(QuitSubSystem) X(GetCurrentVideoDriver) \
    X(CreateWindow) X(DestroyWindow) X(CreateRenderer) X(DestroyRenderer) X(CreateTexture)      \
    X(DestroyTexture) X(UpdateTexture) X(SetTextureBlendMode) X(SetRenderDrawColor)             \
    X(RenderClear) X(RenderCopy) X(RenderPresent) X(RenderSetLogicalSize) X(PollEvent)          \
    X(StartTextInput) X(StopTextInput) X(OpenAudioDevice) X(CloseAudioDevice)                   \
    X(PauseAudioDevice) X(GetNumAudioDevices) X(GetAudioDeviceName) X(TLSCleanup)
// clang-format on

// The functions of SDL the platform calls, under their names without the SDL_ prefix.
struct sdl_functions {
#define MIRELATH_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
    MIRELATH_SDL_FUNCTIONS(MIRELATH_SDL_POINTER)
#undef MIRELATH_SDL_POINTER
};

// Loads the library once; null, with a one-line reason in `why`, when it cannot be loaded.
const sdl_functions* sdl_load(std::string& why);
// What sdl_load gave, for code that runs only after a successful load.
extern const sdl_functions* sdl;

}  // namespace host
