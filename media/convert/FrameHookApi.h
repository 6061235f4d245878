/*
 * The interface between a conversion job and a video hook plug-in. A plug-in is a shared
 * library exporting, with C linkage and the C calling convention, up to three functions
 * named "Configure", "Process" and "Release" of the types below. This header is plain C,
 * so a plug-in written in C or C++ can include it without anything else of the program.
 *
 * Configure (optional): called once per use of the plug-in with the address of the
 *   context slot (null until Configure stores its own state there), the number of
 *   arguments, the argument array (item 0 is the library path, the slot after the last
 *   argument is null) and the index of the array's last slot (63). 0 accepts; any other
 *   result refuses and the plug-in is not added. A plug-in without it may only be used
 *   without arguments.
 * Process (required): called for every decoded picture, which it may change in place.
 *   The picture is the decoder's size and pixel format (the libraries' AVPixelFormat
 *   number); pts is in microseconds.
 * Release (optional): called once with the context when the job lets go of the plug-in.
 */
#ifndef ONDRIX_FRAME_HOOK_API_H
#define ONDRIX_FRAME_HOOK_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The planes of one picture: up to four plane pointers and their line sizes in bytes. */
typedef struct FrameHookPicture {
    uint8_t* data[4];
    int linesize[4];
} FrameHookPicture;

#define FRAME_HOOK_LAST_ARG_SLOT 63

typedef int (*FrameHookConfigureFn)(void** Context, int ArgCount, char* Args[], int LastSlot);
typedef void (*FrameHookProcessFn)(void* Context, FrameHookPicture* Picture, int PixelFormat, int Width,
                                   int Height, int64_t Pts);
typedef void (*FrameHookReleaseFn)(void* Context);

#ifdef __cplusplus
}
#endif

#endif
