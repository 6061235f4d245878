#pragma once
// SDL 1.2 entry points. The lock and unlock calls have a second slot each under the
// names the player uses (SDL_LockMutex / SDL_UnlockMutex), bound to the same symbols.
#include <SDL/SDL.h>

#include "media/binding/EntryPoints.h"

#undef SDL_LockMutex
#undef SDL_UnlockMutex

#define ONDRIX_SDL_ENTRIES(X) \
  X(SDL_Init) X(SDL_Quit) X(SDL_GetError) X(SDL_AddTimer) X(SDL_OpenAudio) X(SDL_PauseAudio) \
  X(SDL_CloseAudio) X(SDL_MixAudio) X(SDL_WaitEvent) X(SDL_PollEvent) X(SDL_PushEvent) X(SDL_EventState) \
  X(SDL_GetVideoInfo) X(SDL_SetVideoMode) X(SDL_UpdateRect) X(SDL_MapRGB) X(SDL_FillRect) \
  X(SDL_CreateYUVOverlay) X(SDL_LockYUVOverlay) X(SDL_UnlockYUVOverlay) X(SDL_DisplayYUVOverlay) \
  X(SDL_FreeYUVOverlay) X(SDL_CreateMutex) X(SDL_mutexP) X(SDL_mutexV) X(SDL_DestroyMutex) \
  X(SDL_CreateCond) X(SDL_DestroyCond) X(SDL_CondSignal) X(SDL_CondWait) X(SDL_CreateThread) \
  X(SDL_WaitThread)

namespace sdl {
ONDRIX_SDL_ENTRIES(ONDRIX_DECLARE_SLOT)
extern decltype(&::SDL_mutexP) SDL_LockMutex;
extern decltype(&::SDL_mutexV) SDL_UnlockMutex;
}

void BindSDL(const TPathFileName& FileName, TModuleHandle Handle);
void UnbindSDL();
