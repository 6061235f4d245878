#pragma once
// The play thread's event loop: SDL's events, the player's own, and refreshes at their
// time. There is one SDL video, so one loop, per process.
#include <SDL/SDL.h>

#include "media/player/LoopWakeup.h"

// Private SDL events of the play thread's loop.
enum TPlayerEvent {
    AllocPictureEvent = SDL_USEREVENT,
    RefreshEvent = SDL_USEREVENT + 1,
    QuitEvent = SDL_USEREVENT + 2,
    RelayoutEvent = SDL_USEREVENT + 3,
};
// Queues one of them and wakes the loop at once.
void PushPlayerEvent(int Type);
// Asks the loop for a RefreshEvent at a time (seconds on av_gettime's clock); an earlier
// request stands. The loop wakes for it on time rather than on SDL's 10 ms ticks.
void RequestRefreshAt(double Seconds);
// The next event of the play thread's loop: SDL's own, a pushed one, or a due refresh.
void NextPlayerEvent(SDL_Event& Event);
// Wakes the loop for the playback's parts: AllocPicture pushes AllocPictureEvent, Refresh
// asks for a refresh at its time.
TLoopWakeup PlayerLoopWakeup();
