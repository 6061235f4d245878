// ondrix-fuzz-regressions DIR: writes the inputs that once broke a fuzz target into
// DIR/<target>/<name>. They are made by code here rather than kept as files, and every
// smoke run of the targets replays them.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct TRegression {
    const char* Target;
    const char* Name;
    std::function<std::string()> Make;
};

const std::vector<TRegression>& Regressions()
{
    static const std::vector<TRegression> all = {
        // A cut range end of more milliseconds than microseconds can count overflowed
        // when it was scaled.
        {"joboptions", "cut-range-overflow", [] { return "0-" + std::string(22, '0') + "7248140207260696576\x19"; }},
        {"joboptions", "cut-range-lowest", [] { return std::string("1--9223372036854775808"); }},
    };
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: ondrix-fuzz-regressions DIR\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Every target gets its folder, empty or not, so a run can always name it.
    for (const char* target : {"probe", "convert", "trim", "player", "options", "joboptions", "cutlist"})
        std::filesystem::create_directories(folder / target);
    for (const TRegression& r : Regressions()) {
        std::ofstream out(folder / r.Target / r.Name, std::ios::binary | std::ios::trunc);
        out << r.Make();
        if (!out) {
            std::cerr << "cannot write " << (folder / r.Target / r.Name) << "\n";
            return 1;
        }
    }
    return 0;
}
