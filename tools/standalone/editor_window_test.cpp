#include "tools/standalone/editor_window.h"
#include "warpline_clap/state.h"

#include <gtest/gtest.h>

namespace polygorwick {
namespace {

std::vector<std::uint8_t> state_with(const warpline_clap::state::TextPairs& ui) {
    return warpline_clap::state::encode({}, {}, ui, 1.0f);
}

TEST(WindowTitle, NamesThePresetAndStarsAnEditedOne) {
    struct Case {
        warpline_clap::state::TextPairs ui;
        const char* title;
    };
    const Case cases[] = {
        {{{"preset.name", "Eerie Muffin"}}, "Eerie Muffin — PolyGorwick"},
        {{{"page.fx", "1"}, {"preset.name", "Eerie Muffin"}, {"preset.modified", "1"}},
         "Eerie Muffin* — PolyGorwick"},
        {{{"preset.modified", "0"}, {"preset.name", "Ünter Wåsser"}}, "Ünter Wåsser — PolyGorwick"},
        {{{"preset.modified", "1"}}, "PolyGorwick*"},
        {{}, "PolyGorwick"},
    };
    for (const auto& c : cases) EXPECT_EQ(window_title(state_with(c.ui)), c.title);
}

TEST(WindowTitle, StatesWithoutTextsOrDamagedOnesGiveTheProductName) {
    auto full = state_with({{"preset.name", "Eerie Muffin"}});
    std::vector<std::vector<std::uint8_t>> states = {
        {},
        {'W', 'R', 'P', 'L'},
        std::vector<std::uint8_t>(full.begin(), full.end() - 3), // cut inside the name
    };
    auto version2 = full;
    version2[4] = 2; // a version-2 state ends after the zoom
    states.push_back(version2);
    auto huge_count = full;
    huge_count[11] = 0x7f; // claims more entries than there are bytes
    states.push_back(huge_count);
    for (const auto& s : states) EXPECT_EQ(window_title(s), "PolyGorwick") << s.size();
}

} // namespace
} // namespace polygorwick
