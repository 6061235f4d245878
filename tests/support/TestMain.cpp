// The main of every test program: the media code's process set-up, then the tests.
#include <gtest/gtest.h>

#include "media/startup/MediaStartup.h"

int main(int argc, char** argv)
{
    TMediaStartup startup;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
