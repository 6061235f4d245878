/*
 * Video hook plug-ins for the tests, one source built as three libraries:
 *   TEST_HOOK_ADD     "Configure", "Process", "Release": adds its argument (default 1)
 *                     to every luma sample, modulo 256; more than one argument refuses.
 *   TEST_HOOK_INVERT  "Process" only: inverts every luma sample.
 *   TEST_HOOK_REFUSE  "Configure" that always refuses, and "Process".
 */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "media/convert/FrameHookApi.h"
#include "tests/convert/TestHookPlugin.h"

/* Builds test plug-ins that change or just watch the luma plane of each picture they are given,
   and count every call in one static record that tests read through GetTestHookStats. For a hook,
   Configure comes first: it stores a per-hook context through its out-parameter, and a nonzero
   return means it refuses. Process then gets that context with each picture, and Release frees it.
   Each compiled variant exports only the entry points its macro enables. All variants share
   RecordPicture, and the ones with Configure also share RecordArguments. EXPORT makes these
   symbols visible, so a loader can look them up by name. */
#define EXPORT __attribute__((visibility("default")))

/* Zero when the library loads and never reset in this file, so the counters keep adding up across
   hooks and runs for as long as the library stays loaded. */
static TestHookStats Stats;

/* Returns the address of the live record, so a caller who keeps the pointer sees the updates from
   later calls. */
EXPORT const TestHookStats* GetTestHookStats(void)
{
    return &Stats;
}

static void RecordPicture(int PixelFormat, int Width, int Height, int64_t Pts)
{
    ++Stats.Processed;
    Stats.LastPixelFormat = PixelFormat;
    Stats.LastWidth = Width;
    Stats.LastHeight = Height;
    Stats.LastPts = Pts;
}

#if defined(TEST_HOOK_ADD) || defined(TEST_HOOK_REFUSE)
/* Args must hold ArgCount+1 readable slots and a valid Args[0]. The function reads Args[ArgCount]
   to see whether a null terminator follows, and copies Args[0]. The copy stops one byte short of
   the buffer, so the last byte stays the zero from static initialisation and FirstArg always ends
   in a terminator. */
static void RecordArguments(int ArgCount, char* Args[], int LastSlot)
{
    ++Stats.Configured;
    Stats.LastArgCount = ArgCount;
    Stats.LastSlot = LastSlot;
    Stats.ArgsEndWithNull = Args[ArgCount] == NULL;
    strncpy(Stats.FirstArg, Args[0], sizeof Stats.FirstArg - 1);
}
#endif

#ifdef TEST_HOOK_ADD
typedef struct AddContext {
    int Add;
} AddContext;

EXPORT int Configure(void** Context, int ArgCount, char* Args[], int LastSlot)
{
    RecordArguments(ArgCount, Args, LastSlot);
    /* Allows at most one argument after Args[0]. With more, it refuses before anything is
       allocated, so the refusal leaves nothing behind. */
    if (ArgCount > 2)
        return 1;
    AddContext* c = (AddContext*)malloc(sizeof(AddContext));
    if (!c)
        return 1;
    /* Only Args[1] is read. atoi gives 0 for text that is not a number, and such an argument makes
       Process leave every sample unchanged. With no argument the step is 1. */
    c->Add = ArgCount > 1 ? atoi(Args[1]) : 1;
    *Context = c;
    return 0;
}

EXPORT void Process(void* Context, FrameHookPicture* Picture, int PixelFormat, int Width, int Height, int64_t Pts)
{
    const AddContext* c = (const AddContext*)Context;
    RecordPicture(PixelFormat, Width, Height, Pts);
    /* Walks plane 0 only, one row at a time using linesize, because rows may be padded beyond
       Width. The ptrdiff_t cast keeps y * linesize from being computed in int. */
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = Picture->data[0] + (ptrdiff_t)y * Picture->linesize[0];
        /* The uint8_t cast wraps modulo 256: a sample of 250 with Add 10 becomes 4. */
        for (int x = 0; x < Width; ++x)
            row[x] = (uint8_t)(row[x] + c->Add);
    }
}

EXPORT void Release(void* Context)
{
    /* Counts the call before freeing, so a test can see that Release ran. */
    ++Stats.Released;
    free(Context);
}
#endif

#ifdef TEST_HOOK_INVERT
EXPORT void Process(void* Context, FrameHookPicture* Picture, int PixelFormat, int Width, int Height, int64_t Pts)
{
    (void)Context;
    RecordPicture(PixelFormat, Width, Height, Pts);
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = Picture->data[0] + (ptrdiff_t)y * Picture->linesize[0];
        /* 255 - v maps 0 to 255 and 10 to 245, so running the hook twice gives back the original
           picture. */
        for (int x = 0; x < Width; ++x)
            row[x] = (uint8_t)(255 - row[x]);
    }
}
#endif

#ifdef TEST_HOOK_REFUSE
EXPORT int Configure(void** Context, int ArgCount, char* Args[], int LastSlot)
{
    (void)Context;
    RecordArguments(ArgCount, Args, LastSlot);
    /* Records what it was given and then always refuses, so tests can check the argument passing
       even though the hook never runs. */
    return 1;
}

EXPORT void Process(void* Context, FrameHookPicture* Picture, int PixelFormat, int Width, int Height, int64_t Pts)
{
    (void)Context;
    (void)Picture;
    /* Counts the picture but leaves its samples untouched. */
    RecordPicture(PixelFormat, Width, Height, Pts);
}
#endif
