/*
 * Gives the sdl namespace one function-pointer slot per listed SDL 1.2 entry point, plus two lock
 * and unlock slots. BindSDL fills every slot from the loaded module by symbol name, and UnbindSDL
 * sets them all back to null.
 */
#include "media/binding/libsdl.h"

namespace sdl {
ONDRIX_SDL_ENTRIES(ONDRIX_DEFINE_SLOT)
decltype(&::SDL_mutexP) SDL_LockMutex = nullptr;
decltype(&::SDL_mutexV) SDL_UnlockMutex = nullptr;
}

void BindSDL(const TPathFileName& FileName, TModuleHandle Handle)
{
#define ONDRIX_BIND(name) BindEntryPoint(Handle, FileName, #name, sdl::name);
    ONDRIX_SDL_ENTRIES(ONDRIX_BIND)
#undef ONDRIX_BIND
    BindEntryPoint(Handle, FileName, "SDL_mutexP", sdl::SDL_LockMutex);
    BindEntryPoint(Handle, FileName, "SDL_mutexV", sdl::SDL_UnlockMutex);
}

void UnbindSDL()
{
#define ONDRIX_UNBIND(name) sdl::name = nullptr;
    ONDRIX_SDL_ENTRIES(ONDRIX_UNBIND)
#undef ONDRIX_UNBIND
    sdl::SDL_LockMutex = nullptr;
    sdl::SDL_UnlockMutex = nullptr;
}
