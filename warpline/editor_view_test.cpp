/*
 * Drives an EditorView over a faceplate that holds one preset field and checks what opens, which
 * preset loads and which status text shows. The fixture owns the state, the store and a
 * hand-driven clock; each test builds its own view, feeds it raw events through handle and moves
 * time on with tick. The test of long messages also renders frames and counts bright pixels, since
 * a note over the faceplate is seen in the image alone. Tests that need presets call set_presets
 * before they build the view.
 */
#include "warpline/editor_view.h"
#include "warpline/panels_test.h"
#include "warpline/preset_session.h"
#include "warpline_model/binding.h"

#include <array>
#include <cstdio>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>

namespace warpline {
namespace {

using namespace warpline::testing;
using warpline_core::ControlKind;
using warpline_core::KindTag;

constexpr Rect FIELD{321, 8, 200, 18};
const std::array<warpline_core::Control, 1> CONTROLS{
    {{FIELD, "preset", nullptr, ControlKind::of(KindTag::Preset), ControlId{0}, std::nullopt}}};
const warpline_core::Layout FACE{CONTROLS, {}, {842, 448}};
// Where the browser sits on this faceplate, and its close box.
constexpr Rect BROWSER{161, 64, 520, 320};
// 14 units in from the right and top edges: x = 161 + 520 - 14 = 667 and y = 64 + 14 = 78.
constexpr float CLOSE_X = BROWSER.x + BROWSER.w - 14;
constexpr float CLOSE_Y = BROWSER.y + 14;

// Serves as the factory preset, an imported text and a dropped file, so loading it by any route
// gives the name Bell.
constexpr std::string_view BELL = "# warpline preset\nformat = 1\nname = Bell\n";
const std::array<FactoryPreset, 1> FACTORY{{{"Keys", "Bell", BELL}}};

warpline_model::Bindings preset_binding() {
    warpline_model::Bindings b;
    b.push_back(std::make_unique<warpline_model::PresetButton>());
    return b;
}

// Stands in for the file dialogs: a test pushes finished events, and tick takes them out in the
// same order.
struct Exchange final : PresetIo {
    std::deque<preset_io::Event> events;
    int offered = 0;
    // Counts the drop and claims it, so offered tells how many drops the editor passed on.
    bool import_dropped(const RawKind&) override { return ++offered, true; }
    void export_file(std::string_view, std::string_view) override {}
    void import_file() override {}
    std::optional<preset_io::Event> take_event() override {
        if (events.empty()) return std::nullopt;
        auto e = std::move(events.front());
        events.pop_front();
        return e;
    }
};

struct Faceplate : ::testing::Test {
    EditorState state{FACE, PARAMS, preset_binding(), std::make_unique<QuietLink>()};
    warpline_core::RasterSet raster{false, {}, {842, 448}};
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    double now = 1000;

    Faceplate() { state.presets().actions = std::make_shared<SessionActions>(); }
    // The press and release are handled at the time of the last tick; the clock moves 16 ms on
    // afterwards.
    void click(EditorView& view, float x, float y) {
        view.handle(press(x, y));
        view.handle(release(x, y));
        view.tick(now += 16);
    }
};

TEST_F(Faceplate, TheFieldsMiddleOpensTheBrowserOverTheFaceplate) {
    set_presets(state, store, FACTORY);
    EditorView view(state, raster);
    view.tick(now);
    click(view, FIELD.x + FIELD.w / 2, FIELD.y + 9);
    ASSERT_EQ(view.panel_count(), 1u);
    // The pointer is still at y = 17, above the browser's top edge at 64, and outside an open
    // panel the cursor is an arrow.
    EXPECT_EQ(view.cursor(), CursorKind::Arrow) << "the field under the browser no longer shows its hand";

    // The panel is the browser: its close box, in the browser's corner, closes it.
    click(view, CLOSE_X, CLOSE_Y);
    EXPECT_EQ(view.panel_count(), 0u);

    // The arrows step instead; the factory list's only preset loads.
    click(view, FIELD.x + 4, FIELD.y + 9);
    EXPECT_EQ(view.panel_count(), 0u);
    EXPECT_EQ(state.presets().name, "Bell");
}

TEST_F(Faceplate, WithoutAStoreTheFieldOpensNothing) {
    // The fixture has set the actions, so it is the lack of presets that keeps the browser shut.
    EditorView view(state, raster);
    view.tick(now);
    click(view, FIELD.x + FIELD.w / 2, FIELD.y + 9);
    EXPECT_EQ(view.panel_count(), 0u);
}

TEST_F(Faceplate, TheTickHandsOnWhatTheFileDialogsDid) {
    set_presets(state, store, FACTORY);
    auto io = std::make_shared<Exchange>();
    state.set_preset_io(io);
    EditorView view(state, raster);
    view.tick(now);

    io->events.push_back(preset_io::Imported{"bell.preset", std::string(BELL)});
    view.tick(now += 16);
    EXPECT_EQ(state.presets().name, "Bell");
    EXPECT_EQ(view.status_text(), "Imported \u201cBell\u201d");

    // An empty status means that the exact wording is not checked, just that there is one.
    const std::pair<preset_io::Event, std::string> outcomes[] = {
        {preset_io::Exported{"Bell.preset"}, "Exported \u201cBell.preset\u201d"},
        {preset_io::Failed{"Couldn't export: Permission denied"}, "Couldn't export: Permission denied"},
        {preset_io::Imported{"notes.preset", "shopping list"}, ""},
    };
    // The steps are 16 ms apart, far less than the 1500 ms hold, so each message has to replace
    // the one before without waiting for it to expire.
    for (const auto& [event, status] : outcomes) {
        io->events.push_back(event);
        view.tick(now += 16);
        ASSERT_TRUE(view.status_text());
        if (!status.empty()) {
            EXPECT_EQ(view.status_text(), status);
        }
        EXPECT_EQ(state.presets().name, "Bell") << "nothing but an import loads";
    }
    EXPECT_NE(view.status_text(), "Imported \u201cBell\u201d") << "the bad import says why";
}

TEST_F(Faceplate, AMessageTooLongForTheFieldWidensItUntilItCanBeRead) {
    set_presets(state, store, FACTORY);
    EditorView view(state, raster);
    warpline_core::Image frame(842, 448);
    // Renders a frame, then counts the pixels in the rectangle whose second channel is above 150.
    const auto beyond = [&](Rect r) {
        view.render(frame.span());
        int lit = 0;
        for (int y = int(r.y); y < int(r.y + r.h); ++y)
            for (int x = int(r.x); x < int(r.x + r.w); ++x) lit += frame.at(x, y)[1] > 150;
        return lit;
    };
    // Starts 2 units past the field's right edge, at 321 + 200 + 2 = 523, where pixels light up
    // once the text is widened over the faceplate.
    const Rect right_of_field{FIELD.x + FIELD.w + 2, FIELD.y, 300, FIELD.h};
    view.tick(now);
    const std::string long_text = "Couldn't export: no file dialog program found (install zenity or kdialog)";
    struct Case {
        std::string text;
        bool widened;
        double gone_after;
    };
    // The long text has 73 characters, so it should last 73 * 60 = 4380 ms. It is plain ASCII,
    // which makes size() equal to the character count the view uses.
    const Case cases[] = {
        {"Saved \u201cBell\u201d", false, EditorView::STATUS_MS},
        {long_text, true, double(long_text.size()) * EditorView::STATUS_MS_PER_CHARACTER},
    };
    for (const Case& c : cases) {
        flash_preset(state, c.text);
        view.tick(now += 16);
        const double shown = now;
        EXPECT_EQ(beyond(right_of_field) > 20, c.widened) << c.text;
        // At 1516 ms the short message is gone and the long one still stands; at 4396 ms the long
        // one is gone too.
        view.tick(now = shown + EditorView::STATUS_MS + 16);
        EXPECT_EQ(view.status_text().has_value(), c.widened) << c.text;
        view.tick(now = shown + c.gone_after + 16);
        EXPECT_FALSE(view.status_text()) << c.text;
        EXPECT_EQ(beyond(right_of_field), 0) << c.text;
    }
    // A panel shows the status its own way, so the note gives way to it.
    flash_preset(state, long_text);
    view.tick(now += 16);
    click(view, FIELD.x + FIELD.w / 2, FIELD.y + 9);
    ASSERT_EQ(view.panel_count(), 1u);
    // The browser starts at y = 64 and this strip ends at 26, so a dark strip means the note was
    // taken down and not covered.
    EXPECT_EQ(beyond(right_of_field), 0);
}

TEST_F(Faceplate, DropsGoToThePresetImporter) {
    set_presets(state, store, FACTORY);
    auto io = std::make_shared<Exchange>();
    state.set_preset_io(io);
    EditorView view(state, raster);
    const std::string path = ::testing::TempDir() + "dropped-bell.preset";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is dropped.
    std::ofstream(path) << BELL;

    view.handle(warpline_core::raw::DropFiles{{path}, 400, 200});
    EXPECT_EQ(state.presets().name, "Bell");
    EXPECT_EQ(io->offered, 0) << "preset files are the editor's own business";
    view.handle(warpline_core::raw::DropText{"https://example.com/bell", 400, 200});
    EXPECT_EQ(io->offered, 1);
    std::remove(path.c_str());
}

} // namespace
} // namespace warpline
