// Writes the factory bank's source file: presetgen <path of gorwick/factory_bank.cpp>

#include "gorwick/factory.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: presetgen <output file>\n");
        return 2;
    }
    auto bank = gorwick::factory::make_bank();
    if (!bank) {
        std::fprintf(stderr, "presetgen: %s\n", bank.error().c_str());
        return 1;
    }
    const std::string source = gorwick::factory::bank_source(bank.value());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (!out) {
        std::fprintf(stderr, "presetgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
