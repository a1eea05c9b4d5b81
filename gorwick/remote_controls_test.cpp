/*
 * Checks that the suggested controller pages agree with the faceplate. Each test asks for a
 * suggestion, finds the page with that id and compares its parameters with the faceplate's
 * controls or the modulation slots. Adding a parameter to an effect page of the faceplate without
 * adding it to the controller page fails here.
 */
#include "gorwick/faceplate.h"
#include "gorwick/params.h"
#include "gorwick/remote_controls.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace gorwick::remote {
namespace {

// The span is local, but the pointer leads into the static page table, so it stays valid after the
// return.
const Page* page_with(std::uint32_t id) {
    const auto all = pages();
    const auto at = std::find_if(all.begin(), all.end(), [&](const Page& p) { return p.id == id; });
    return at == all.end() ? nullptr : &*at;
}

// The cast matches the signed type of the page slots. Callers must sort out NO_PARAM first, since
// it is no index to look for.
bool holds(const Page& page, std::uint32_t param) {
    return std::find(page.params.begin(), page.params.end(), static_cast<std::int16_t>(param)) !=
           page.params.end();
}

// The page suggested for an effect page holds every parameter a control of that faceplate page edits.
TEST(RemotePages, TheSuggestedEffectPageHoldsWhatTheFaceplatePageEdits) {
    for (std::uint16_t fx = 0; fx < faceplate::FX_PAGES; ++fx) {
        const auto id = page_for_shown(0, fx);
        ASSERT_TRUE(id.has_value()) << fx;
        const Page* page = page_with(*id);
        ASSERT_NE(page, nullptr) << fx;
        for (const auto& control : faceplate::SPECS) {
            if (control.page != fx) continue;
            // One control can edit up to three parameters, and each one in use must be on the
            // page. The check runs one way only, so a page may hold more than the faceplate shows.
            for (const auto param : {control.binding.param, control.binding.second, control.binding.third})
                if (param != faceplate::NO_PARAM) {
                    EXPECT_TRUE(holds(*page, param)) << page->name << ' ' << param;
                }
        }
    }
    // The first page past the end and a second group must both give no suggestion.
    EXPECT_EQ(page_for_shown(0, faceplate::FX_PAGES), std::nullopt);
    EXPECT_EQ(page_for_shown(1, 0), std::nullopt);
}

TEST(RemotePages, TheMatrixPanelSuggestsTheSlotsDepths) {
    const auto* matrix = std::find_if(faceplate::SPECS.begin(), faceplate::SPECS.end(),
                                      [](const auto& c) { return c.name == "matrix"; });
    // A control's id is its position in SPECS, the same rule by which the code under test finds
    // the button.
    const auto id = page_for_panel({static_cast<std::uint16_t>(matrix - faceplate::SPECS.begin())});
    ASSERT_TRUE(id.has_value());
    const Page* page = page_with(*id);
    ASSERT_NE(page, nullptr);
    // The order counts here too: position 0 must hold the depth of slot 0, and so on.
    for (std::uint32_t slot = 0; slot < param::MOD_SLOTS; ++slot)
        EXPECT_EQ(page->params[slot], static_cast<std::int16_t>(param::mod(slot, param::MOD_DEPTH)));
    EXPECT_EQ(page_for_panel({0}), std::nullopt);
}

} // namespace
} // namespace gorwick::remote
