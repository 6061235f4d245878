// ondrix-cli: the media components on the command line.
#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/CliConvert.h"
#include "app/CliProbe.h"
#include "media/startup/MediaStartup.h"

namespace {
int Usage()
{
    std::cerr << "usage: ondrix-cli probe FILE...\n"
                 "       ondrix-cli convert [-y] [-OPTION [VALUE]]... -i INPUT... [-join] OUTPUT...\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    TMediaStartup startup;
    std::setlocale(LC_ALL, "");
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "probe") {
        if (args.empty())
            return Usage();
        return RunProbeCommand(args, std::cout, std::cerr);
    }
    if (command == "convert") {
        if (args.empty())
            return Usage();
        return RunConvertCommand(args, std::cerr);
    }
    return Usage();
}
