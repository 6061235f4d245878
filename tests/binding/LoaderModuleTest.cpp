/*
 * Checks the floating-point control word set at start-up and the inline helpers of the loader
 * header. The rational conversion is compared row by row with av_d2q, and FreePacket is checked on
 * a filled packet and on null.
 */
#include "media/binding/FFmpegLoader.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/LibAVPtr.h"
#include "platform/FloatControl.h"
#include "tests/support/TestSupport.h"

namespace {

#if defined(__i386__) || defined(__x86_64__)
// The start-up object of the test main masks every x87 exception, with extended precision and rounding
// to nearest (0x133F); bit 6 is reserved and reads as one.
TEST(LoaderModule, InitialisationSetsTheControlWord)
{
    EXPECT_EQ(GetFPUControlWord() & ~0x40, 0x133F);
}
#endif

TEST(LoaderModule, InlineHelpers)
{
    ASSERT_NO_FATAL_FAILURE(LoadTestLibraries());
    EXPECT_DOUBLE_EQ(RationalAsDouble(AVRational{1, 4}), 0.25);
    EXPECT_DOUBLE_EQ(RationalAsDouble(AVRational{30000, 1001}), 30000.0 / 1001.0);

    // The extremes INT_MIN and INT_MAX must clamp too; for example INT_MIN with bounds -3 and 3
    // gives -3.
    const struct {
        int A, Min, Max, Want;
    } clamps[] = {{5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {INT_MIN, -3, 3, -3}, {INT_MAX, -3, 3, 3}};
    for (const auto& c : clamps)
        EXPECT_EQ(ClampInt(c.A, c.Min, c.Max), c.Want) << c.A;

    // The library's own conversion is the reference.
    const struct {
        double D;
        int Max;
    } rationals[] = {{0.0, 1000}, {0.5, 1000}, {29.97, 100000}, {30000.0 / 1001.0, 1001},
                     {-2.75, 255}, {1e-9, INT_MAX}, {1e12, INT_MAX}, {3.14159265358979, 65535}};
    for (const auto& r : rationals) {
        SCOPED_TRACE(r.D);
        // Numerator and denominator are compared separately, so the same value in other terms
        // would still fail.
        const AVRational got = DoubleToRational(r.D, r.Max);
        const AVRational want = av::av_d2q(r.D, r.Max);
        EXPECT_EQ(got.num, want.num);
        EXPECT_EQ(got.den, want.den);
    }
    // NaN has no ratio; only a zero denominator is required, and the numerator is left unchecked.
    const AVRational nan = DoubleToRational(std::nan(""), 100);
    EXPECT_EQ(nan.den, 0);

    TPacketPtr packet = MakePacket();
    ASSERT_EQ(av::av_new_packet(packet.get(), 100), 0);
    // FreePacket must leave data null and size zero, and must accept a null packet.
    FreePacket(packet.get());
    EXPECT_EQ(packet->data, nullptr);
    EXPECT_EQ(packet->size, 0);
    FreePacket(nullptr);
}

} // namespace
