/*
 * What the tests' video hook plug-ins record about their calls, read by the tests through
 * the exported GetTestHookStats. Plain C, shared by the plug-ins and the tests.
 */
#ifndef ONDRIX_TEST_HOOK_PLUGIN_H
#define ONDRIX_TEST_HOOK_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TestHookStats {
    int Configured;          /* calls of Configure */
    int Released;            /* calls of Release */
    int Processed;           /* calls of Process */
    int LastArgCount;        /* what the last Configure was given */
    int LastSlot;
    int ArgsEndWithNull;     /* the slot after the last argument was null */
    char FirstArg[512];
    int LastPixelFormat;     /* what the last Process was given */
    int LastWidth;
    int LastHeight;
    int64_t LastPts;
} TestHookStats;

typedef const TestHookStats* (*GetTestHookStatsFn)(void);

#ifdef __cplusplus
}
#endif

#endif
