// ondrix-cli: the media components on the command line.
#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/CliConvert.h"
#include "app/CliPlay.h"
#include "app/CliProbe.h"

namespace {
int Usage()
{
    std::cerr << "usage: ondrix-cli probe FILE...\n"
                 "       ondrix-cli convert [-y] [-OPTION [VALUE]]... -i INPUT... [-join] OUTPUT...\n"
                 "       ondrix-cli play FILE [--seek T] [--for SECONDS] [--pause-at T] [--step N] [--no-audio]"
                 " [--no-video] [--volume V]\n";
    // Exit status 2 marks a usage error; main returns it for a missing command, an unknown
    // command, and probe or convert given no arguments.
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    // The environment's locale applies to every category here, number formatting included.
    std::setlocale(LC_ALL, "");
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    // These are the arguments after the command word. Play accepts an empty list and leaves the
    // check to its own command, while probe and convert need at least one.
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
    if (command == "play")
        return RunPlayCommand(args, std::cout, std::cerr);
    return Usage();
}
