// polygorwick: plays the PolyGorwick plug-in live, hosted through its CLAP interface, with the editor in a
// window of its own.

#include "tools/standalone/app.h"

#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace polygorwick;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    Options options;
    if (auto error = parse_args(args, options)) {
        std::fprintf(stderr, "polygorwick: %s\n", error->c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("polygorwick 0.1.7");
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "polygorwick: %s\n", e.what());
        return 1;
    }
}
