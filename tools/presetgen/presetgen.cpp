// Writes the factory bank's source file, or reports how loud the bank plays:
//   presetgen <path of gorwick/factory_bank.cpp>
//   presetgen --levels

#include "gorwick/factory.h"
#include "tools/presetgen/levels.h"
#include "warpline_host_native/atomic_file.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: presetgen <output file>\n       presetgen --levels\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--levels") == 0) {
        std::fputs(gorwick_bank::bank_report().c_str(), stdout);
        return 0;
    }
    auto bank = gorwick::factory::make_bank();
    if (!bank) {
        std::fprintf(stderr, "presetgen: %s\n", bank.error().c_str());
        return 1;
    }
    const auto written =
        warpline_host_native::write_file_atomically(argv[1], gorwick::factory::bank_source(bank.value()));
    if (!written) {
        std::fprintf(stderr, "presetgen: cannot write %s: %s\n", argv[1], written.error().c_str());
        return 1;
    }
    return 0;
}
