#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/FileSystem.h"

TPathFileName TestLibraryFolder()
{
    return ExtractFilePath(ExecutableFileName()) + u"LibAV";
}

void LoadTestLibraries()
{
    TFFmpegLoader& loader = FFmpegLoader();
    loader.SetLibraryPath(TestLibraryFolder());
    ASSERT_TRUE(loader.LoadLibraries(ConverterLibraries)) << loader.LastErrorText();
    loader.SetLibraryPath(TestLibraryFolder());
    ASSERT_TRUE(loader.LoadLibraries(PlayerLibraries)) << loader.LastErrorText();
}

TScratchDir::TScratchDir(const std::string& Tag)
{
    std::string templ = (std::filesystem::temp_directory_path() / (Tag + "-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a scratch folder");
    FPath = templ;
}

TScratchDir::~TScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

std::string TScratchDir::Path(const std::string& Name) const
{
    return Name.empty() ? FPath : FPath + "/" + Name;
}
