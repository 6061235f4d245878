#include "platform/FloatControl.h"

#include <gtest/gtest.h>

namespace {

#if defined(__i386__) || defined(__x86_64__)
TEST(FloatControl, ControlWordRoundTrip)
{
    const uint16_t saved = GetFPUControlWord();
    // Bit 6 of the x87 word is reserved and always reads as one, so these words come
    // back unchanged; 0x133F comes back as 0x137F.
    const struct {
        uint16_t Set, Read;
    } cases[] = {{0x037F, 0x037F}, {0x027F, 0x027F}, {0x0C7F, 0x0C7F}, {0x133F, 0x137F}};
    for (const auto& c : cases) {
        SetFPUControlWord(c.Set);
        EXPECT_EQ(GetFPUControlWord(), c.Read) << std::hex << c.Set;
    }
    SetFPUControlWord(saved);
    EXPECT_EQ(GetFPUControlWord(), saved);
}
#endif

} // namespace
