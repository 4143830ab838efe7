#pragma once
// The benchmarks' own option, --short (a brief run that checks that they run,
// with no figures to trust), taken out before Google Benchmark reads the rest.
#include <string>
#include <vector>

namespace korvane::bench {

struct Args {
    bool brief = false;
    std::vector<char*> rest;  // argv without --short
    int count() const { return int(rest.size()); }
};

inline Args parse_args(int argc, char** argv) {
    Args args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--short") {
            args.brief = true;
        } else {
            args.rest.push_back(argv[i]);
        }
    }
    return args;
}

}  // namespace korvane::bench
