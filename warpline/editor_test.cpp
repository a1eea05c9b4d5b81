/*
 * Drives a small made-up instrument of three parameters and six controls, first through
 * EditorState alone and then through an EditorView on top of it. Apart from the death test, the
 * tests start from Instance::make, which joins a state to the engine end of the same bridge. Edits
 * go in through the state or as raw input, and are checked both in the model and as events drained
 * from the engine end. Host values and meter peaks travel the other way and reach the model or the
 * live readings when the test calls pump or poll_telemetry. Drained events are gone, so the order
 * of drain calls decides what a later check sees.
 */
#include "warpline/editor.h"
#include "warpline/editor_view.h"
#include "warpline_bridge/native.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace warpline {
namespace {

namespace raw = warpline_core::raw;
using warpline_bridge::EngineEvent;
using warpline_core::ControlKind;
using warpline_core::KindTag;
using warpline_model::EditOrigin;

// The tests rely on these defaults: Gain 1, Level 0.5, Echo 0. Gain reaches to 2 so that the level
// match, which ends near 1.416, is not cut off by the range.
constexpr std::array<ParamSpec, 3> TABLE = {
    ParamSpec::continuous("Gain", 0, 2, 1),
    ParamSpec::continuous("Level", 0, 1, 0.5f),
    ParamSpec::toggle("Echo", 0),
};
// Positions in TABLE; reordering the table means changing these too.
constexpr std::uint32_t GAIN = 0, LEVEL = 1, ECHO = 2;

const warpline_core::RasterSet PAGE{false, {}, {100, 60}};
const std::array<warpline_core::RasterSet, 3> PAGES{PAGE, PAGE, PAGE};
// The name becomes part of the saved key "page.fx". There are three pages, so valid page numbers
// are 0 to 2, although only pages 0 and 1 have a tab.
const std::array<warpline_core::PageGroup, 1> GROUPS{{{"fx", PAGES, {0, 40, 100, 60}}}};
// A control's position here is its ControlId, and bindings() must follow the same order. The input
// tests aim at these rectangles: (15, 15) hits the knob, (40, 35) the second tab and (10, 60) the
// echo toggle, which belongs to page 1 of group 0.
const std::array<warpline_core::Control, 6> CONTROLS{{
    {{0, 0, 30, 30}, "level", nullptr, ControlKind::of(KindTag::Knob), {0}, std::nullopt},
    {{0, 30, 30, 10}, "fx_0", nullptr, ControlKind::tab(0, "fx"), {1}, std::nullopt},
    {{30, 30, 30, 10}, "fx_1", nullptr, ControlKind::tab(1, "fx"), {2}, std::nullopt},
    {{0, 50, 20, 30}, "echo", nullptr, ControlKind::of(KindTag::Toggle), {3}, warpline_core::PageRef{0, 1}},
    {{40, 0, 20, 20}, "program", nullptr, ControlKind::of(KindTag::Preset), {4}, std::nullopt},
    {{70, 0, 20, 20}, "level", nullptr, ControlKind::of(KindTag::Meter), {5}, std::nullopt},
}};
// EditorState keeps a pointer to its layout, so the layout has to outlive the states built on it.
const warpline_core::Layout LAYOUT{CONTROLS, GROUPS, {100, 100}};
const warpline_core::RasterSet FACEPLATE{false, {}, {100, 100}};

// Builds a fresh set per call, because the bindings are uniquely owned and move into the state.
// Entry n binds control n, and the kinds must fit.
warpline_model::Bindings bindings() {
    warpline_model::Bindings b;
    b.push_back(std::make_unique<warpline_model::ParamKnob>(LEVEL));
    b.push_back(std::make_unique<warpline_model::TabButton>(std::nullopt));
    b.push_back(std::make_unique<warpline_model::TabButton>(ECHO));
    b.push_back(std::make_unique<warpline_model::ParamToggle>(ECHO));
    b.push_back(std::make_unique<warpline_model::PresetButton>());
    b.push_back(std::make_unique<warpline_model::Unbound>());
    return b;
}

// Gives the instrument one factory category, which decides whether a saved "factory:" place can be
// restored.
const FactoryPreset FACTORY[] = {{"Bass", "Deep", ""}};

struct Instance {
    warpline_bridge::EngineEnd engine;
    std::unique_ptr<EditorState> state;

    // The bridge starts from the table's own defaults, so both ends agree before the first edit.
    static Instance make() {
        std::vector<float> defaults;
        for (const auto& p : TABLE) defaults.push_back(p.default_value());
        auto ends = warpline_bridge::native::bridge_with_frame(defaults, TABLE.size(), 1024, 0);
        auto s = std::make_unique<EditorState>(LAYOUT, TABLE, bindings(),
                                               std::make_unique<warpline_bridge::UiLink>(std::move(ends.ui)));
        s->presets().factory = FACTORY;
        return {std::move(ends.engine), std::move(s)};
    }
    // Empties the queue and returns the events oldest first. Tests also call it just to discard
    // what earlier steps sent.
    std::vector<EngineEvent> drain() {
        std::vector<EngineEvent> out;
        while (auto e = engine.pop()) out.push_back(*e);
        return out;
    }
};

TEST(EditorState, UiStateRestoresPagesAndPresetAndIgnoresWhatDoesNotFit) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    using Pairs = EditorState::UiPairs;
    // A leading plus is accepted and written back as plain "1"; the unknown key is dropped and
    // does not come back from ui_state.
    s.restore_ui_state(Pairs{{"page.fx", "+1"},
                             {"preset.name", "Deep"},
                             {"preset.place", "user:"},
                             {"preset.modified", "1"},
                             {"other", "x"}});
    EXPECT_EQ(s.shown_pages()[0], 1);
    EXPECT_EQ(
        s.ui_state(),
        (Pairs{
            {"page.fx", "1"}, {"preset.name", "Deep"}, {"preset.place", "user:"}, {"preset.modified", "1"}}));
    // A page that cannot be used leaves the shown page at 1 rather than falling back to 0. For
    // example, 3 is the first number past the last page.
    for (const char* bad : {"9", "x", "3", "65537", "-1", "++1", ""}) {
        s.restore_ui_state(Pairs{{"page.fx", bad}});
        EXPECT_EQ(s.shown_pages()[0], 1) << bad;
    }
    // No factory preset is in Lead, so the place becomes none, and "yes" does not count as
    // modified. The earlier name is gone as well: preset fields missing from the pairs are
    // cleared, while a missing page key keeps its page.
    s.restore_ui_state(Pairs{{"preset.place", "factory:Lead"}, {"preset.modified", "yes"}});
    EXPECT_EQ(s.presets().place, Place::none());
    EXPECT_FALSE(s.presets().modified);
    EXPECT_FALSE(s.presets().name);
    s.restore_ui_state(Pairs{{"preset.place", "factory:Bass"}, {"preset.comment", "low"}});
    EXPECT_EQ(s.ui_state(),
              (Pairs{{"page.fx", "1"}, {"preset.comment", "low"}, {"preset.place", "factory:Bass"}}));
    s.restore_ui_state(Pairs{{"preset.place", "user:Pads"}});
    EXPECT_EQ(s.presets().place, Place::user("Pads"));
}

TEST(EditorState, ForwardsTheEditorsChangesWithGesturesButNotTheHosts) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    // Building the state already announces the page shown in group 0. Draining it here keeps it
    // out of the next comparison.
    EXPECT_EQ(inst.drain(), (std::vector<EngineEvent>{EngineEvent::show_page(0, 0)}));
    s.set(LEVEL, 0.25f);
    EXPECT_EQ(inst.drain(),
              (std::vector<EngineEvent>{EngineEvent::begin_gesture(LEVEL), EngineEvent::set(LEVEL, 0.25f),
                                        EngineEvent::end_gesture(LEVEL)}));
    EXPECT_TRUE(s.presets().modified);
    // Cleared so that the later check can tell whether the host's change sets it again.
    s.presets().modified = false;

    // The host moves a value in the middle of the user's gesture: applied, not echoed, not undoable.
    s.begin(GAIN);
    // Drops the events from opening the Gain gesture, so anything drained after the pump would be
    // an echo of the host's value.
    inst.drain();
    inst.engine.publish_host(LEVEL, 0.75f);
    s.pump();
    EXPECT_EQ(s.model().value(LEVEL), 0.75f);
    EXPECT_TRUE(inst.drain().empty());
    EXPECT_FALSE(s.presets().modified);
    EXPECT_TRUE(s.model().gesture_open(GAIN));

    // Nobody reads the log for a view while no window is open.
    for (int i = 0; i < 100; ++i) s.set(LEVEL, float(i % 2));
    // Alternating 0 and 1 makes every one of the 100 sets a real change, so an empty log means it
    // was compacted along the way and does not grow while no view is attached.
    EXPECT_EQ(s.model().log().size(), 0u);
}

TEST(EditorState, AWholeHostStateReplacesValuesForgetsUndoAndLoadsTheBridge) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    s.set(LEVEL, 0.1f);
    ASSERT_EQ(s.model().undo_stack().undo_count(), 1u);
    inst.drain();
    // The host state names Gain alone. Level therefore returns to its default 0.5 instead of
    // keeping the edited 0.1.
    s.handle_host(warpline_model::HostState{{{GAIN, 2.0f}}});
    EXPECT_EQ(s.model().value(GAIN), 2.0f);
    EXPECT_EQ(s.model().value(LEVEL), 0.5f);
    EXPECT_EQ(s.model().undo_stack().undo_count(), 0u);
    // A whole state is not sent as single set events; the engine end sees a loaded flag and reads
    // the complete values from the bridge.
    EXPECT_TRUE(inst.drain().empty());
    EXPECT_TRUE(inst.engine.take_loaded());
    EXPECT_EQ(inst.engine.editor_value(GAIN), 2.0f);
    EXPECT_EQ(inst.engine.editor_value(LEVEL), 0.5f);
}

TEST(EditorState, LevelMatchUsesTheRecentEnginePeakAndIgnoresSilence) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    // A peak of 0.0005 is about -66 dB and counts as silence. Matching to it would ask for a huge
    // gain, so the call fails and Gain stays put.
    inst.engine.telemetry().merge_meter(1, {0.0005f, 0.0002f});
    s.poll_telemetry(10);
    EXPECT_FALSE(s.match_level(1, GAIN, -3));
    EXPECT_FALSE(s.match_level(4, GAIN, -3));
    EXPECT_EQ(s.model().value(GAIN), 1);

    inst.engine.telemetry().merge_meter(1, {0.25f, 0.5f});
    s.poll_telemetry(20);
    s.poll_telemetry(30); // a quieter tick keeps the recent peak
    EXPECT_TRUE(s.match_level(1, GAIN, -3));
    // The louder value, 0.5, is the one that counts. With Gain at 1, reaching -3 dB takes 0.708 /
    // 0.5, about 1.416.
    EXPECT_NEAR(s.model().value(GAIN), std::pow(10.0f, -3.0f / 20) / 0.5f, 1e-5);
    // The refused matches left no undo step behind.
    EXPECT_EQ(s.model().undo_stack().undo_count(), 1u);
}

TEST(EditorState, DescribesByBindingThenPresetCommentThenFirstParam) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    EXPECT_EQ(s.describe(warpline_core::ControlId{0}), "Level  " + TABLE[LEVEL].format(0.5f));
    EXPECT_FALSE(s.describe(warpline_core::ControlId{5}));
    // The preset button has nothing to describe until the loaded preset has a comment.
    EXPECT_FALSE(s.describe(warpline_core::ControlId{4}));
    s.presets().comment = "warm";
    EXPECT_EQ(s.describe(warpline_core::ControlId{4}), "warm");
    EXPECT_FALSE(
        s.set_meter_source(warpline_core::ControlId{0}, warpline_core::MeterSource::engine_meter(0)));
    EXPECT_TRUE(s.set_meter_source(warpline_core::ControlId{5}, warpline_core::MeterSource::engine_meter(0)));
}

// EXPECT_DEATH runs its statement in a child process, so the stop does not end the test run.
TEST(EditorStateDeath, BindingsThatDoNotFitStopWithTheControlsName) {
    auto make = [](warpline_model::Bindings b) {
        std::vector<float> defaults(TABLE.size());
        auto ends = warpline_bridge::native::bridge_with_frame(defaults, TABLE.size(), 16, 0);
        EditorState s(LAYOUT, TABLE, std::move(b),
                      std::make_unique<warpline_bridge::UiLink>(std::move(ends.ui)));
    };
    EXPECT_DEATH(make({}), "one binding per control is required");
    auto b = bindings();
    // Entry 3 belongs to the echo toggle, so a knob binding there has the right count but the
    // wrong kind. The message names the control by kind and label.
    b[3] = std::make_unique<warpline_model::ParamKnob>(LEVEL);
    EXPECT_DEATH(make(std::move(b)), "\tcontrol \"toggle.echo\" is a toggle but is bound with ParamKnob");
}

// A panel that counts what reaches it.
class CountingPanel final : public Panel {
public:
    explicit CountingPanel(Rect r) : r_(r) {}
    Rect rect() const override { return r_; }
    void draw(Canvas&, const Transform&) override {}
    // Differs from the knob's resize cursor, so a test can tell whether the panel or the control
    // beneath answers.
    CursorKind cursor(float, float) const override { return CursorKind::IBeam; }
    Reply input(const RawKind&, EditorState&) override {
        ++inputs;
        return Reply::nothing();
    }
    int inputs{0};

private:
    Rect r_;
};

// Runs a view on a hand-driven clock in milliseconds, so timeouts can be tested without waiting.
// Input moves the clock on by one 16 ms tick before it is handled.
struct Window {
    warpline::EditorView view;
    double now{1000};
    explicit Window(EditorState& s) : view(s, FACEPLATE) { view.tick(now); }
    void tick(double ms = 16) {
        now += ms;
        view.tick(now);
    }
    void input(const RawKind& e) {
        tick();
        view.handle(e);
    }
};

TEST(EditorView, PanelsTakeInputFirstAndCloseFromOutsideOrEscape) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    auto first = std::make_unique<CountingPanel>(Rect{50, 50, 40, 40});
    auto second = std::make_unique<CountingPanel>(Rect{55, 55, 20, 20});
    // The view takes ownership of the panel, so this pointer may be used only until Escape closes
    // it.
    auto* top = second.get();
    w.view.open_panel(std::move(first));
    w.view.open_panel(std::move(second));
    // The point lies inside both panels, yet the one opened last receives the press.
    w.input(raw::Press{{}, 60, 60});
    EXPECT_EQ(top->inputs, 1);
    EXPECT_EQ(w.view.cursor(), CursorKind::IBeam);
    w.input(raw::KeyInput{warpline_core::Key::ESCAPE, {}, true});
    EXPECT_EQ(w.view.panel_count(), 1u);
    // A click on the knob outside the panel only closes it.
    w.input(raw::Press{{}, 15, 15});
    w.input(raw::Release{{}, 15, 15});
    EXPECT_EQ(w.view.panel_count(), 0u);
    // Had the closing click also grabbed the knob, these moves would drag Level away from 0.5.
    w.input(raw::Move{{}, 15, 25});
    w.input(raw::Move{{}, 15, 5});
    EXPECT_EQ(s.model().value(LEVEL), 0.5f);
    EXPECT_EQ(w.view.cursor(), CursorKind::ResizeUpDown);
}

TEST(EditorView, OpeningAPanelMidDragEndsTheEditAsOneUndoStep) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    w.input(raw::Press{{}, 15, 15});
    w.input(raw::Move{{}, 15, 5});
    w.input(raw::Move{{}, 15, 0});
    ASSERT_TRUE(s.model().gesture_open(LEVEL));
    w.view.open_panel(std::make_unique<CountingPanel>(Rect{50, 50, 40, 40}));
    EXPECT_FALSE(s.model().gesture_open(LEVEL));
    EXPECT_EQ(s.model().undo_stack().undo_count(), 1u);
    // The engine must also hear the gesture end, or it would go on treating Level as held.
    const auto events = inst.drain();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), EngineEvent::end_gesture(LEVEL));
}

TEST(EditorView, StatusTextGoesAfter1500MsEvenWhenIdle) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    s.presets().status = "Saved \u201cDeep\u201d";
    w.tick();
    EXPECT_EQ(w.view.status_text(), s.presets().status);
    // 1400 ms is still short of the limit; the next 120 ms bring the total to 1520. Ticks alone
    // must clear the text, here and in the preset session.
    w.tick(1400);
    EXPECT_TRUE(w.view.status_text());
    w.tick(120);
    EXPECT_FALSE(w.view.status_text());
    EXPECT_FALSE(s.presets().status);
}

TEST(EditorView, TabsShowTheirPageAndOnlyShownControlsTakeInput) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    w.input(raw::Press{{}, 10, 60});
    w.input(raw::Release{{}, 10, 60});
    EXPECT_EQ(s.model().value(ECHO), 0); // the toggle is on the hidden page
    // This point is on the fx_1 tab, which brings up the toggle's page. The same click at (10, 60)
    // that did nothing before then switches Echo on.
    w.input(raw::Press{{}, 40, 35});
    w.input(raw::Release{{}, 40, 35});
    EXPECT_EQ(s.shown_pages()[0], 1);
    w.tick(500);
    w.input(raw::Press{{}, 10, 60});
    w.input(raw::Release{{}, 10, 60});
    EXPECT_EQ(s.model().value(ECHO), 1);
}

} // namespace
} // namespace warpline
