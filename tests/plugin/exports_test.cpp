// The plug-in library must export clap_entry and nothing else: any other symbol could clash with a host's
// or another plug-in's.

#include "tests/host/clap_test_host.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

// Walks the section headers of a 64-bit ELF image and collects the names other modules can bind
// to. Any other input gives an empty set, which the test below reports as a mismatch.
std::set<std::string> defined_dynamic_symbols(const std::vector<char>& file) {
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
    auto section = [&](std::size_t i) {
        Elf64_Shdr sh;
        // Copied rather than cast, since the byte buffer promises no alignment for the header
        // type.
        std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM) continue;
        // The symbol table's sh_link is the index of its string table, and st_name is an offset
        // into that.
        const Elf64_Shdr strtab = section(sh.sh_link);
        for (std::size_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            // Undefined entries are imports, and local ones cannot clash with another module's.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            names.insert(file.data() + strtab.sh_offset + sym.st_name);
        }
    }
    return names;
}

TEST(PluginExports, OnlyTheClapEntry) {
    // Opened at the end so that tellg gives the file size; seekg then goes back for the read.
    std::ifstream in(clap_test_host::plugin_path(), std::ios::binary | std::ios::ate);
    ASSERT_TRUE(in) << clap_test_host::plugin_path();
    std::vector<char> file(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(file.data(), static_cast<std::streamsize>(file.size()));
    EXPECT_EQ(defined_dynamic_symbols(file), std::set<std::string>{"clap_entry"});
}

} // namespace
