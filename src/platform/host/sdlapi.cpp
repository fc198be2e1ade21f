/*
 * Loads SDL2 at run time and fills a table of function pointers, which the rest of the program
 * reaches through `sdl` once sdl_load has succeeded.
 */
#include "platform/host/sdlapi.h"

#include <dlfcn.h>

namespace host {

const sdl_functions* sdl = nullptr;

namespace {

sdl_functions table;

}  // namespace

const sdl_functions* sdl_load(std::string& why) {
    if (sdl) return sdl;
    // The library's run-time name for every SDL 2 release.
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        why = std::string("SDL2 cannot be loaded (") + (e ? e : "no reason given") + ")";
        return nullptr;
    }
    bool complete = true;
// Looks up every listed name even after one is missing; `complete` remembers the failure.
#define MIRELATH_SDL_RESOLVE(name)                                                 \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(lib, "SDL_" #name)); \
    complete = complete && table.name != nullptr;
    MIRELATH_SDL_FUNCTIONS(MIRELATH_SDL_RESOLVE)
#undef MIRELATH_SDL_RESOLVE
    if (!complete) {
        why = "SDL2 is too old: a function this program calls is missing";
        dlclose(lib);
        // The pointers found so far lead into the library just closed, so they are cleared.
        table = {};
        return nullptr;
    }
    // Set last, so `sdl` never points to a partly filled table.
    sdl = &table;
    return sdl;
}

}  // namespace host
