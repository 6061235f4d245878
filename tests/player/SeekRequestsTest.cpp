// The seek requests the host and the play thread leave for the read thread: which one
// is carried out when several come before the read thread takes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "media/player/PlaybackState.h"

namespace {

// One row of the table: Ask makes its requests on a fresh TSeekRequests, and the other fields give
// what Pending and Take must then report; the taken fields are checked only when Pending is true,
// and Anchor only when StepBack is above 0.
struct TCase {
    const char* Name;
    std::function<void(TSeekRequests&)> Ask;
    bool Pending;
    int64_t Position;
    bool ToStart;
    int StepBack;
};

TEST(SeekRequests, WhatTheReadThreadTakes)
{
    const std::vector<TCase> cases = {
        {"nothing asked", [](TSeekRequests&) {}, false, 0, false, 0},
        {"one seek", [](TSeekRequests& S) { S.RequestSeek(5000, false); }, true, 5000, false, 0},
        {"a second seek while one waits is dropped",
         [](TSeekRequests& S) {
             S.RequestSeek(5000, false);
             // While the 5000 seek still waits, this one is dropped, so Take yields 5000.
             S.RequestSeek(9000, false);
         },
         true, 5000, false, 0},
        {"a seek to the start while one waits takes its place",
         [](TSeekRequests& S) {
             S.RequestSeek(5000, false);
             S.RequestSeek(100, true);
         },
         true, 100, true, 0},
        {"a later seek does not undo the start",
         [](TSeekRequests& S) {
             S.RequestSeek(100, true);
             S.RequestSeek(5000, false);
         },
         true, 100, true, 0},
        {"steps back",
         [](TSeekRequests& S) { EXPECT_TRUE(S.RequestStepBack(2.5, 3)); }, true, 0, false, 3},
        {"steps back wait while a seek waits",
         [](TSeekRequests& S) {
             S.RequestSeek(5000, false);
             // RequestStepBack answers false here: the waiting seek stays and no steps are
             // recorded.
             EXPECT_FALSE(S.RequestStepBack(2.5, 3));
         },
         true, 5000, false, 0},
        {"no steps are no request", [](TSeekRequests& S) { EXPECT_FALSE(S.RequestStepBack(2.5, 0)); }, false, 0, false, 0},
        {"a seek the user asks for replaces steps back",
         [](TSeekRequests& S) {
             S.RequestStepBack(2.5, 3);
             S.RequestSeek(7000, false);
         },
         true, 7000, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new object per row, so no request from one case is left over in the next.
        TSeekRequests seeks;
        c.Ask(seeks);
        EXPECT_EQ(seeks.Pending(), c.Pending);
        if (!c.Pending)
            continue;
        const TSeekRequests::TRequest taken = seeks.Take();
        EXPECT_EQ(taken.Position, c.Position);
        EXPECT_EQ(taken.ToStart, c.ToStart);
        EXPECT_EQ(taken.StepBack, c.StepBack);
        if (c.StepBack > 0) {
            EXPECT_DOUBLE_EQ(taken.Anchor, 2.5);
        }
        // Done with the Number that Take returned ends the request, after which nothing may be
        // pending.
        seeks.Done(taken.Number);
        EXPECT_FALSE(seeks.Pending());
    }
}

// A seek asked for while the read thread was looking for the pictures of steps back
// is carried out next, not forgotten when the steps are done.
TEST(SeekRequests, ASeekAskedForMeanwhileStaysWaiting)
{
    TSeekRequests seeks;
    ASSERT_TRUE(seeks.RequestStepBack(2.5, 2));
    // Take hands the steps to the read thread, and they count as in progress until Done.
    const TSeekRequests::TRequest steps = seeks.Take();
    // This seek comes between Take and Done, the gap the test covers.
    seeks.RequestSeek(7000, false);
    // Done with the steps' Number must leave the newer seek waiting, so Pending stays true and the
    // next Take yields 7000 with no steps.
    seeks.Done(steps.Number);
    ASSERT_TRUE(seeks.Pending());
    const TSeekRequests::TRequest next = seeks.Take();
    EXPECT_EQ(next.Position, 7000);
    EXPECT_EQ(next.StepBack, 0);
    seeks.Done(next.Number);
    EXPECT_FALSE(seeks.Pending());
}

} // namespace
