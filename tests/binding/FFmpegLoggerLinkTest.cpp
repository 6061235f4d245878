// A program that creates the media start-up object but calls nothing of the log
// forwarding still gets the library's messages taken away from the library's own output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "media/binding/AVUtilStubs.h"
#include "tests/support/TestSupport.h"

TEST(FFmpegLoggerLink, LinkingInstallsTheForwarding)
{
    LoadTestLibraries();
    TScratchDir dir("ondrix-log");
    const std::string captured = dir.Path("stderr.txt");

    // The library's own log function writes to standard error; ours does not.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);
    av::av_log(nullptr, AV_LOG_ERROR, "forwarding marker\n");
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    std::ifstream in(captured);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text.find("forwarding marker"), std::string::npos) << text;
}
