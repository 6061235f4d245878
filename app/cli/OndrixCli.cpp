// ondrix-cli: the media components on the command line.
#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/CliConvert.h"
#include "app/cli/CliOverview.h"
#include "app/cli/CliPlay.h"
#include "app/cli/CliProbe.h"
#include "app/cli/CliTrim.h"
#include "media/convert/component/ConvertComponent.h"
#include "media/startup/MediaStartup.h"
#include "platform/Interrupt.h"

namespace {

// Pairs a command name with the function that builds its usage text; the table of these decides
// which commands exist and what help prints.
struct TCommandHelp {
    const char* Name;
    std::string (*Usage)();
};

std::string ProbeUsage()
{
    return "usage: ondrix-cli probe FILE...\n"
           "Prints the start, duration, bit rate and tags of each FILE.\n";
}

std::string ConvertUsage()
{
    return "usage: ondrix-cli convert [-y] [-OPTION [VALUE]]... -i INPUT... [-join] OUTPUT...\n"
           "Runs one conversion job; options apply to the next input or output named after them.\n"
           "  -y          overwrite existing outputs\n"
           "  -i INPUT    open an input with the options given so far\n"
           "  -join       join every input into the next output\n"
           "  -OPTION     any option of the converter (-ss, -t, -vcodec, -acodec, -target ...)\n";
}

std::string PlayUsage()
{
    return "usage: ondrix-cli play FILE [--seek T] [--for SECONDS] [--pause-at T] [--step N]\n"
           "                       [--step-back N] [--no-audio] [--no-video] [--volume V]\n"
           "Plays FILE in a window of its own and prints a line per state change and position.\n"
           "  --seek T        start at T seconds (the picture on show at T)\n"
           "  --for SECONDS   stop after SECONDS of playing\n"
           "  --pause-at T    pause when the position reaches T seconds\n"
           "  --step N        while paused, show the next N pictures one by one\n"
           "  --step-back N   then show the N pictures before, one by one\n"
           "  --no-audio      play the pictures only\n"
           "  --no-video      play the sound only\n"
           "  --volume V      mixing volume 0..128\n";
}

// The order here is the order of the full help text; a name missing from this table is rejected as
// no command, even if main would dispatch it.
const TCommandHelp Commands[] = {
    {"probe", ProbeUsage},
    {"convert", ConvertUsage},
    {"trim", TrimUsage},
    {"play", PlayUsage},
    {"overview", OverviewUsage},
};

// Linear search by exact, case-sensitive name; null for an unknown name.
const TCommandHelp* FindCommand(const std::string& Name)
{
    for (const TCommandHelp& c : Commands)
        if (Name == c.Name)
            return &c;
    return nullptr;
}

std::string AllUsage()
{
    std::string text = "ondrix-cli: the media components of Ondrix on the command line.\n"
                       "  ondrix-cli --help | --version | help COMMAND | COMMAND --help\n\n";
    for (const TCommandHelp& c : Commands)
        text += c.Usage() + "\n";
    return text;
}

// Prints the optional message and the short usage line to stderr, then returns 2, the usage-error
// status.
int UsageError(const std::string& Message)
{
    if (!Message.empty())
        std::cerr << "ondrix-cli: " << Message << "\n";
    std::cerr << "usage: ondrix-cli COMMAND [ARG]...  (commands: probe, convert, trim, play, overview; ondrix-cli --help tells more)\n";
    return 2;
}

bool IsHelp(const std::string& Arg)
{
    return Arg == "--help" || Arg == "-h";
}

} // namespace

int main(int argc, char** argv)
{
    // First of all: a Ctrl+C from here on is seen by the command, never a silent death.
    InstallInterruptFlag();
    // Constructed before any command runs and destroyed only when main returns.
    TMediaStartup startup;
    // Takes the locale from the environment instead of the default C locale.
    std::setlocale(LC_ALL, "");
    if (argc < 2)
        return UsageError("");
    const std::string command = argv[1];
    // Everything after the command name; empty when only the command is given.
    std::vector<std::string> args(argv + 2, argv + argc);
    if (IsHelp(command)) {
        std::cout << AllUsage();
        return 0;
    }
    if (command == "--version") {
        std::cout << "ondrix-cli " << ConverterVersion << "\n";
        return 0;
    }
    // With no argument this prints every usage, as --help does; with one it prints that command's
    // usage, and further arguments are ignored.
    if (command == "help") {
        if (args.empty()) {
            std::cout << AllUsage();
            return 0;
        }
        const TCommandHelp* c = FindCommand(args[0]);
        if (!c)
            return UsageError("no command '" + args[0] + "'");
        std::cout << c->Usage();
        return 0;
    }
    // Every command must be in the table, so an unknown one fails here before any dispatch.
    const TCommandHelp* c = FindCommand(command);
    if (!c)
        return UsageError("no command '" + command + "'");
    // Only a lone --help or -h asks for help; mixed with other arguments, it goes to the command
    // itself.
    if (args.size() == 1 && IsHelp(args[0])) {
        std::cout << c->Usage();
        return 0;
    }
    if (command == "probe") {
        // Options are not files: "--version" answers, any other is a mistake; "--" ends
        // them, for a file whose name begins with "-".
        std::vector<std::string> files;
        bool optionsEnded = false;
        for (const std::string& arg : args) {
            if (!optionsEnded && arg == "--") {
                optionsEnded = true;
            } else if (!optionsEnded && arg == "--version") {
                std::cout << "ondrix-cli " << ConverterVersion << "\n";
                return 0;
            } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
                return UsageError("probe: unknown option " + arg);
            } else {
                files.push_back(arg);
            }
        }
        if (files.empty())
            return UsageError("probe needs a FILE");
        // The checked file list replaces the arguments, so the "--" marker never reaches
        // RunProbeCommand, which the fall-through at the end calls.
        args = files;
    }
    // Convert with no arguments is a usage error; otherwise its result is the exit status.
    if (command == "convert") {
        if (args.empty())
            return UsageError("convert needs its arguments");
        return RunConvertCommand(args, std::cerr);
    }
    // Trim keeps the interrupt flag installed at the start so it can stop its own tasks; its
    // result is the exit status.
    if (command == "trim")
        return RunTrimCommand(args, std::cerr);
    // The other commands end on Ctrl+C as any program does.
    RestoreDefaultInterrupt();
    if (command == "play")
        return RunPlayCommand(args, std::cout, std::cerr);
    if (command == "overview")
        return RunOverviewCommand(args, std::cout, std::cerr);
    // Only probe reaches this line, every other listed command having returned above.
    return RunProbeCommand(args, std::cout, std::cerr);
}
