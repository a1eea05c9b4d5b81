/*
 * Exercises the whole editor without a window system or a sound engine. An Instance holds the
 * engine's end of the bridge beside the editor state, so a test can read what the editor sent and
 * publish values as the host would. A Window feeds timed pointer and key input to a view over that
 * state. Tests then compare parameter values, hint texts, undo counts, bridge events and rendered
 * pixels. Positions come from the faceplate's control table, and undo counts are read after the
 * set-up so that just the gesture under test is measured.
 */
#include "gorwick/bindings.h"
#include "gorwick/editor_state.h"
#include "gorwick/faceplate.h"
#include "gorwick/matrix_panel.h"
#include "gorwick/params.h"
#include "warpline/editor_view.h"
#include "warpline/list.h"
#include "warpline_bridge/native.h"

#include <algorithm>
#include <cairo.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace gorwick {
namespace {

namespace raw = warpline_core::raw;
namespace fp = faceplate;
using warpline_bridge::EngineEvent;
using warpline_bridge::EventTag;
using warpline_core::ControlId;

// Both ends of one bridge: the engine end stays here for the test to read and write, while the UI
// end is moved into the editor state.
struct Instance {
    warpline_bridge::EngineEnd engine;
    std::unique_ptr<warpline::EditorState> state;

    // The bridge starts from the same parameter defaults that the table declares, so both ends
    // agree before the first edit.
    static Instance make() {
        std::vector<float> defaults;
        for (const auto& p : PARAMS) defaults.push_back(p.default_value());
        auto ends = warpline_bridge::native::bridge_with_frame(defaults, PARAM_COUNT, 1024, 0);
        auto s = gorwick::state(std::make_unique<warpline_bridge::UiLink>(std::move(ends.ui)));
        return {std::move(ends.engine), std::move(s)};
    }
    // Pops until the queue is empty, so calling it and ignoring the result discards earlier events
    // and lets the next drain show just what followed.
    std::vector<EngineEvent> drain() {
        std::vector<EngineEvent> out;
        while (auto e = engine.pop()) out.push_back(*e);
        return out;
    }
};

using warpline_core::Rect;

// Cairo draws from the image's bytes without copying them. The image is taken by value and so
// outlives the surface, which is destroyed before the function returns.
void write_png(warpline_core::Image image, const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        image.bytes.data(), CAIRO_FORMAT_ARGB32, int(image.width), int(image.height), int(image.width) * 4);
    EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

// The id doubles as an index, so this relies on the control table being in id order. There is no
// range check.
const warpline_core::Control& control(std::uint16_t id) {
    return fp::CONTROLS[id];
}

// A headless window: ticks 16 ms apart and pointer input in faceplate units.
struct Window {
    warpline::EditorView view;
    double now{1000};

    // The first tick gives the view a starting time before any input arrives.
    explicit Window(warpline::EditorState& s) : view(s, fp::FACEPLATE) { view.tick(now); }
    void tick(double ms = 16) {
        now += ms;
        view.tick(now);
    }
    void press(float x, float y, warpline_core::Modifiers m = {}) {
        tick();
        view.handle(raw::Press{m, x, y});
    }
    void move(float x, float y, warpline_core::Modifiers m = {}) {
        tick();
        view.handle(raw::Move{m, x, y});
    }
    void release(float x, float y) {
        tick();
        view.handle(raw::Release{{}, x, y});
    }
    void input_key(warpline_core::Key key) {
        tick();
        view.handle(raw::KeyInput{key, {}, true});
    }
    // Presses and releases at the centre of the control, then lets 500 ms pass. With the 16 ms
    // tick in press, the next press comes 516 ms after this release.
    void click(const warpline_core::Control& c) {
        press(c.rect.cx(), c.rect.cy());
        release(c.rect.cx(), c.rect.cy());
        tick(500);
    }
    // Renders into a new image of the view's own size, so the caller can keep the pixels while
    // later frames are drawn.
    warpline_core::Image frame() {
        const auto [w, h] = view.frame_size();
        warpline_core::Image image(w, h);
        view.render(image.span());
        return image;
    }
};

TEST(GorwickState, EveryControlAttachesAndTheDefaultSoundLightsOneMatrixSlot) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    EXPECT_EQ(s.controller().bindings().size(), fp::CONTROL_COUNT);
    EXPECT_EQ(matrix::active_count(s.model()), 1u);
    EXPECT_EQ(s.describe(ControlId{34}), "Matrix  1 slot active");
    EXPECT_EQ(s.controller().binding(ControlId{34})->display(s.model()).value, 1.0f);
    EXPECT_EQ(s.describe(ControlId{39}), "Gain so the loudest of the last few seconds peaks at \u22123 dB");
    // Creation tells the engine which page of the effects group is shown.
    const auto events = inst.drain();
    // Stops the test here when nothing was sent, because front() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), EngineEvent::show_page(0, 0));
    EXPECT_EQ(s.live().meters.size(), 2u);
}

TEST(GorwickState, WidthHintCountsStacksAndDarkVoices) {
    struct Case {
        float width;
        float mode;
        const char* text;
    };
    // The stored width is one less than the voices in a stack. Width 2 means 3 voices: 16 voices
    // make 5 stacks, which use 15 and leave 1 dark. With mode 1 there is a single stack, so width
    // 3 lights 4 voices and leaves 12 dark.
    const Case cases[] = {
        {2, 0, "Width  5 stacks of 3 voices, 1 dark"},
        {15, 0, "Width  1 stack of 16 voices"},
        {3, 1, "Width  1 stack of 4 voices, 12 dark (SOLO)"},
        {0, 0, "Width  16 stacks of 1 voice"},
    };
    for (const auto& c : cases) {
        // A new instance for each case keeps the previous width and mode from carrying over.
        auto inst = Instance::make();
        inst.state->set(param::WIDTH, c.width);
        inst.state->set(param::MODE, c.mode);
        EXPECT_EQ(inst.state->describe(ControlId{27}), c.text) << c.width << " " << c.mode;
    }
}

TEST(GorwickMatrix, SharedDestinationsOfferOnlySharedSources) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    // Both destinations go through the same slot, and the offered list is rebuilt each time by
    // asking ruled_out about every source index.
    for (const float dest : {15.0f, 16.0f}) { // Vibrato Speed, Repeat Rate
        s.set(param::mod(2, param::MOD_DEST), dest);
        std::vector<std::string_view> offered;
        for (std::uint32_t c = 0; c < std::size(labels::MOD_SOURCE); ++c)
            if (!matrix::ruled_out(s.model(), 2, param::mod(2, param::MOD_SOURCE), c))
                offered.push_back(labels::MOD_SOURCE[c]);
        EXPECT_EQ(offered, (std::vector<std::string_view>{"LFO", "Mod Wheel", "Pitch Bend", "Constant"}));
        // The scale-by choice follows the same restriction but has its own numbering: index 0
        // stays available while index 1 is ruled out.
        EXPECT_FALSE(matrix::ruled_out(s.model(), 2, param::mod(2, param::MOD_SCALE_BY), 0));
        EXPECT_TRUE(matrix::ruled_out(s.model(), 2, param::mod(2, param::MOD_SCALE_BY), 1)); // Env
    }
    // An active slot whose destination no longer takes its source stops counting.
    s.set(param::mod(3, param::MOD_ON), 1);
    // Together with the slot that the default sound lights, this one brings the count to 2.
    s.set(param::mod(3, param::MOD_DEPTH), 0.5f);
    EXPECT_EQ(matrix::describe(s.model()), "Matrix  2 slots active");
    // The switch and the depth stay as they were. The destination alone changes, so the drop from
    // 2 to 1 comes from its pairing with the source.
    s.set(param::mod(3, param::MOD_DEST), 15);
    EXPECT_EQ(matrix::active_count(s.model()), 1u);
}

// The matrix panel's geometry: its table sits centred above the matrix button.
constexpr Rect MATRIX{108, 199, 626, 182};

// Finds the centre of a cell by adding the widths of the columns before it. The extra unit skips
// the table's edge, and the 1.5 skips one row above slot 0 and then half a row: slot 5 is centred
// 6.5 row heights down.
std::pair<float, float> matrix_cell(std::uint32_t slot, std::size_t column) {
    float x = MATRIX.x + 1;
    for (std::size_t c = 0; c < column; ++c) x += matrix::COLUMNS[c].width;
    return {x + matrix::COLUMNS[column].width / 2, MATRIX.y + 1 + matrix::ROW_H * float(slot + 1.5f)};
}

// Reads a parameter as normalized travel, so drags can be checked as fractions of the range
// whatever the stored units are.
float travel(const warpline::EditorState& s, std::uint32_t p) {
    return PARAMS[p].normalize(s.model().value(p));
}

TEST(GorwickMatrix, ButtonOpensTheTableWhoseCellsEditTheSlots) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    w.click(control(34));
    ASSERT_EQ(w.view.panel_count(), 1u);
    EXPECT_EQ(w.view.top_panel()->rect(), MATRIX);
    EXPECT_EQ(s.notices.panel_opened, ControlId{34});

    // Choosing a source in a never-used slot switches it on, each its own step.
    const auto undo = s.model().undo_stack().undo_count();
    // Column 2 is the source cell. Its menu opens as a second panel on top of the table, which is
    // why the count goes to 2 and back to 1.
    auto [sx, sy] = matrix_cell(5, 2);
    w.press(sx, sy);
    ASSERT_EQ(w.view.panel_count(), 2u);
    // One step down moves from source 0 to source 1, and Enter takes it and closes the menu.
    w.input_key(warpline_core::Key::ARROW_DOWN);
    w.input_key(warpline_core::Key::ENTER);
    EXPECT_EQ(w.view.panel_count(), 1u);
    EXPECT_EQ(s.model().value(param::mod(5, param::MOD_SOURCE)), 1);
    EXPECT_EQ(s.model().value(param::mod(5, param::MOD_ON)), 1);
    // The source and the switch are two separate edits, so two undo steps are expected.
    EXPECT_EQ(s.model().undo_stack().undo_count(), undo + 2);

    // The picture is written just when the environment variable names a directory; without it the
    // test still checks everything else.
    if (const char* dir = std::getenv("POLYGORWICK_BINARY_DIR"))
        write_png(w.frame(), std::string(dir) + "/matrix_panel.png");

    // "×" clears the whole slot as one undo step; a press outside closes the table without reaching the
    // faceplate.
    auto [xx, xy] = matrix_cell(5, 8);
    w.press(xx, xy);
    for (std::uint32_t f = 0; f < param::MOD_FIELDS; ++f)
        EXPECT_EQ(s.model().value(param::mod(5, static_cast<param::ModField>(f))), 0) << f;
    // A single undo has to bring the source back, which shows that clearing all the fields was
    // recorded as one step.
    EXPECT_TRUE(s.undo());
    EXPECT_EQ(s.model().value(param::mod(5, param::MOD_SOURCE)), 1);
    w.press(10, 10);
    EXPECT_EQ(w.view.panel_count(), 0u);
}

TEST(GorwickMatrix, DepthDragsSidewaysAndTheWheelNudgesIt) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    w.click(control(34));
    const std::uint32_t depth = param::mod(3, param::MOD_DEPTH);
    const auto [x, y] = matrix_cell(3, 4);
    struct Case {
        bool shift;
        float dx;
        float expected; // travel, from the middle
    };
    // A plain drag covers the full range in 300 units, and shift makes it ten times finer. From
    // the middle, 90 units add 0.3, 300 units with shift add 0.1, and 600 units would overshoot
    // and so stop at 1.
    const Case cases[] = {{false, 90, 0.8f}, {true, 300, 0.6f}, {false, -30, 0.4f}, {false, 600, 1.0f}};
    for (const Case& c : cases) {
        s.set(depth, 0);
        // Read after the reset, so the difference checked below belongs to the drag alone.
        const auto steps = s.model().undo_stack().undo_count();
        const warpline_core::Modifiers m{c.shift, false, false, false};
        w.press(x, y);
        // Shift is passed with the moves and not with the press, and the second move also drifts 7
        // units down, which must not affect the depth.
        w.move(x + c.dx / 2, y, m);
        w.move(x + c.dx, y + 7, m);
        w.release(x + c.dx, y + 7);
        EXPECT_NEAR(travel(s, depth), c.expected, 1e-5) << c.dx << (c.shift ? " shift" : "");
        EXPECT_EQ(s.model().undo_stack().undo_count(), steps + 1);
    }
    s.set(depth, 0);
    // The three turns add up from 0.5: a step of 0.01 gives 0.51, a shift step of 0.001 back gives
    // 0.509, and another 0.01 back gives 0.499. The last turn has a delta of -2 and still counts
    // as one step, so the direction matters and not the size.
    for (const auto& [dy, shift, expected] :
         {std::tuple{1.0f, false, 0.51f}, {-1.0f, true, 0.509f}, {-2.0f, false, 0.499f}}) {
        w.tick();
        w.view.handle(raw::Wheel{{shift, false, false, false}, x, y, 0, dy});
        EXPECT_NEAR(travel(s, depth), expected, 1e-5);
    }
    // The wheel elsewhere in the table moves nothing: all eight slots are in view.
    const auto values = std::vector<float>(s.model().values().begin(), s.model().values().end());
    // Column 3 lies next to the depth cell in the same row. Comparing the full value array catches
    // a change to any parameter, not just to this slot.
    const auto [dx, dy] = matrix_cell(3, 3);
    w.view.handle(raw::Wheel{{}, dx, dy, 0, -3});
    EXPECT_EQ(std::vector<float>(s.model().values().begin(), s.model().values().end()), values);
}

TEST(GorwickMatrix, ChoiceMenusStayInsideTheTableAndShowAtMostTenRows) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    w.click(control(34));
    // The first, a middle and the last slot put the menus near the top, the centre and the bottom
    // of the table, where they have different room to open.
    for (std::uint32_t slot : {0u, 3u, 7u})
        for (std::size_t column : {2u, 3u, 5u, 6u, 7u}) {
            const auto [x, y] = matrix_cell(slot, column);
            w.press(x, y);
            ASSERT_EQ(w.view.panel_count(), 2u) << slot << " " << column;
            const auto* menu = dynamic_cast<const warpline::list::List*>(w.view.top_panel());
            ASSERT_NE(menu, nullptr);
            const Rect m = menu->rect();
            EXPECT_GE(m.x, MATRIX.x);
            EXPECT_GE(m.y, MATRIX.y);
            EXPECT_LE(m.x + m.w, MATRIX.x + MATRIX.w);
            EXPECT_LE(m.y + m.h, MATRIX.y + MATRIX.h);
            // Ten rows plus 6 units for the frame of the list is the tallest a menu may be.
            EXPECT_LE(m.h, 10 * warpline::list::ROW + 6);
            EXPECT_TRUE(y < m.y || y >= m.y + m.h) << "the menu leaves its cell in view";
            // Escape closes the menu but leaves the table open, so the next cell can be pressed
            // straight away.
            w.input_key(warpline_core::Key::ESCAPE);
            EXPECT_EQ(w.view.panel_count(), 1u);
        }
    // Sixteen sources scroll in their menu; the current one is in view.
    const auto [x, y] = matrix_cell(0, 2);
    w.press(x, y);
    const auto* sources = dynamic_cast<const warpline::list::List*>(w.view.top_panel());
    ASSERT_NE(sources, nullptr);
    EXPECT_EQ(sources->items().size(), std::size(labels::MOD_SOURCE));
    // A list shorter than all its rows together cannot show them at once, so it has to scroll.
    EXPECT_LT(sources->rect().h, float(sources->items().size()) * warpline::list::ROW);
}

TEST(GorwickState, EngineTextsDescribeVco2AndTheSyncedRepeat) {
    std::vector<float> defaults;
    for (const auto& p : PARAMS) defaults.push_back(p.default_value());
    // The bridge is built by hand here because the texts have to be handed over when the state is
    // created, and Instance::make passes none.
    auto ends = warpline_bridge::native::bridge_with_frame(defaults, PARAM_COUNT, 16, 0);
    EngineTexts texts;
    texts.interval = [](std::uint8_t t, double v) {
        return std::to_string(t) + "/" + std::to_string(int(v * 10));
    };
    texts.rate_division = [](double) { return std::string("1/8"); };
    auto s = gorwick::state(std::make_unique<warpline_bridge::UiLink>(std::move(ends.ui)), texts);
    s->set(param::TUNING, 2);
    s->set(param::VCO2, 0.5f);
    EXPECT_EQ(s->describe(ControlId{4}), "VCO 2  2/5");
    s->set(param::SYNC, 0);
    // Finding the name at offset 0 means the text starts with it. The value after it is left open,
    // since without sync the supplied division text is not used.
    EXPECT_EQ(s->describe(ControlId{11})->rfind("Repeat Speed  ", 0), 0u);
    s->set(param::SYNC, 1);
    EXPECT_EQ(s->describe(ControlId{11}), "Repeat Speed  1/8");
}

TEST(GorwickView, KnobDragIsOneUndoStepAndReachesTheBridge) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    // Clears the events sent at creation, so that front() below is the start of the drag.
    inst.drain();
    const auto& reso = control(24);
    const float before = s.model().value(param::RESO);
    const float x = reso.rect.cx(), y = reso.rect.cy();
    w.press(x, y);
    w.move(x, y - 10);
    w.move(x, y - 30);
    w.move(x, y - 50);
    w.release(x, y - 50);
    const float after = s.model().value(param::RESO);
    EXPECT_GT(after, before);
    EXPECT_EQ(s.model().undo_stack().undo_count(), 1u);

    const auto events = inst.drain();
    // A begin, at least one value and an end make three, which also makes the size() - 2 index
    // below valid.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), EngineEvent::begin_gesture(param::RESO));
    EXPECT_EQ(events.back(), EngineEvent::end_gesture(param::RESO));
    // The last value before the end of the gesture must be the one the model keeps, or the engine
    // would be left at an intermediate position.
    EXPECT_EQ(events[events.size() - 2], EngineEvent::set(param::RESO, after));
    EXPECT_TRUE(s.presets().modified);

    EXPECT_TRUE(s.undo());
    EXPECT_EQ(s.model().value(param::RESO), before);
}

TEST(GorwickView, UndoAndRedoFromTheKeysAndTheFaceplateButtons) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    const auto& reso = control(24);
    const float before = s.model().value(param::RESO);
    w.press(reso.rect.cx(), reso.rect.cy());
    w.move(reso.rect.cx(), reso.rect.cy() - 40);
    w.release(reso.rect.cx(), reso.rect.cy() - 40);
    const float after = s.model().value(param::RESO);
    ASSERT_NE(after, before);
    EXPECT_EQ(s.describe(ControlId{73}), "Undo  Ctrl+Z");
    EXPECT_EQ(s.describe(ControlId{74}), "Nothing to redo");

    // The two sets differ in the first flag, shift, which turns the undo key into redo.
    const warpline_core::Modifiers command{false, false, true, true};
    const warpline_core::Modifiers shifted{true, false, true, true};
    // Calls the view's key function directly because its result matters here: true means the
    // editor used the key, false leaves it to the host.
    const auto key = [&](char32_t c, warpline_core::Modifiers m) {
        w.tick();
        return w.view.key(raw::KeyInput{warpline_core::Key{c}, m, true});
    };
    EXPECT_TRUE(key('z', command));
    EXPECT_EQ(s.model().value(param::RESO), before);
    // Streaming the status into the failure message shows the actual text when the prefix does not
    // match.
    EXPECT_EQ(s.presets().status->rfind("Undid Reso  ", 0), 0u) << *s.presets().status;
    EXPECT_TRUE(key('Z', shifted));
    EXPECT_EQ(s.model().value(param::RESO), after);
    w.click(control(73));
    EXPECT_EQ(s.model().value(param::RESO), before);
    w.click(control(74));
    EXPECT_EQ(s.model().value(param::RESO), after);
    EXPECT_EQ(s.presets().status->rfind("Redid Reso  ", 0), 0u);
    EXPECT_TRUE(key('z', command));
    EXPECT_TRUE(key('y', command));
    EXPECT_EQ(s.model().value(param::RESO), after);
    // Keys the editor has no use for are left for the host.
    EXPECT_FALSE(key(' ', {}));
    EXPECT_FALSE(key('z', {}));

    // A panel holding the keyboard still lets them undo; Escape closes it.
    w.click(control(34));
    ASSERT_EQ(w.view.panel_count(), 1u);
    EXPECT_TRUE(w.view.takes_keys());
    EXPECT_TRUE(key('z', command));
    EXPECT_EQ(s.model().value(param::RESO), before);
    EXPECT_EQ(w.view.panel_count(), 1u);
    // Even with a panel holding the keyboard, a key that has no use there is reported as unused.
    EXPECT_FALSE(key('q', {}));
    w.tick();
    EXPECT_TRUE(w.view.key(raw::KeyInput{warpline_core::Key::ESCAPE, {}, true}));
    EXPECT_EQ(w.view.panel_count(), 0u);
    EXPECT_FALSE(w.view.takes_keys());
}

TEST(GorwickView, HostValuesMoveTheControlWithoutEcho) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    // The host automates Reso while the user drags Env.
    const auto& env = control(25);
    w.press(env.rect.cx(), env.rect.cy());
    w.move(env.rect.cx(), env.rect.cy() - 20);
    inst.drain();
    // Stands in for the host writing a value from its side of the bridge; the editor picks it up
    // on the next tick.
    inst.engine.publish_host(param::RESO, 0.75f);
    w.tick();
    EXPECT_EQ(s.model().value(param::RESO), PARAMS[param::RESO].clamp(0.75f));
    // An event for Reso here would send the host's own value back to it. Events for Env are
    // allowed, as that knob is still held.
    for (const auto& e : inst.drain()) EXPECT_NE(e.index, param::RESO) << int(e.tag);
    w.release(env.rect.cx(), env.rect.cy() - 20);
    // The drag of Env is the one undo step; the host's change to Reso must not add another.
    EXPECT_EQ(s.model().undo_stack().undo_count(), 1u);

    // The knob is redrawn at the new value.
    w.frame();
    // Establishes a clean baseline: once this value has been drawn, nothing is left marked as
    // damaged.
    inst.engine.publish_host(param::RESO, 0.1f);
    w.tick();
    w.frame();
    EXPECT_TRUE(w.view.compositor().damaged().empty());
    inst.engine.publish_host(param::RESO, 0.9f);
    w.tick();
    // Works out what the next frame would redraw without drawing it, so the changed knob can be
    // told apart from control 23, which must stay untouched.
    w.view.compositor().prepare();
    EXPECT_TRUE(w.view.compositor().will_draw(ControlId{24}));
    EXPECT_FALSE(w.view.compositor().will_draw(ControlId{23}));
}

TEST(GorwickView, TabsSwitchTheShownPageAndTheHitTest) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    Window w(s);
    w.frame();
    inst.drain();
    w.click(control(46)); // delay tab
    EXPECT_EQ(s.shown_pages()[0], 1);
    using Shown = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
    EXPECT_EQ(s.notices.page_shown, (Shown{{0, 1}}));
    // Pages a saved state brings back, or a tab already shown, are not the user turning a page.
    s.notices = {};
    // Restores page 2 and then shows page 1 from code, so the click that follows lands on a tab
    // that is already active. None of the three may raise the notice.
    s.restore_ui_state(std::vector<std::pair<std::string, std::string>>{{"page.fx", "2"}});
    s.show_page(0, 1);
    w.click(control(46));
    EXPECT_EQ(s.notices.page_shown, Shown{});
    EXPECT_EQ(w.view.compositor().shown_pages()[0], 1);
    const auto events = inst.drain();
    // The engine is still told about the page, whatever the user notice says; the search accepts
    // the event anywhere in the queue.
    EXPECT_NE(std::find(events.begin(), events.end(), EngineEvent::show_page(0, 1)), events.end());
    w.view.compositor().prepare();
    for (std::uint16_t tab : {45, 46, 47}) EXPECT_TRUE(w.view.compositor().will_draw(ControlId{tab})) << tab;

    // The chorus rate knob is hidden; at its place is the delay time knob.
    const float chorus_rate = s.model().value(param::CHORUS_RATE);
    // Control 50 belongs to the hidden page. Dragging at its position must leave the chorus rate
    // alone and reach the delay time knob that shares the spot.
    const auto& knob = control(50);
    w.press(knob.rect.cx(), knob.rect.cy());
    w.move(knob.rect.cx(), knob.rect.cy() - 40);
    w.release(knob.rect.cx(), knob.rect.cy() - 40);
    EXPECT_EQ(s.model().value(param::CHORUS_RATE), chorus_rate);
    EXPECT_NE(s.model().value(param::DELAY_TIME), PARAMS[param::DELAY_TIME].default_value());
    EXPECT_EQ(s.ui_state().front(), (std::pair<std::string, std::string>{"page.fx", "1"}));
}

TEST(GorwickView, HoverRestShowsTheHintAndAPressHidesIt) {
    auto inst = Instance::make();
    Window w(*inst.state);
    const auto& reso = control(24);
    w.move(reso.rect.cx(), reso.rect.cy());
    // Resting for 600 ms is long enough for the hint to appear.
    w.tick(600);
    ASSERT_TRUE(w.view.tip_text());
    EXPECT_EQ(w.view.tip_text()->rfind("Reso  ", 0), 0u);
    w.press(reso.rect.cx(), reso.rect.cy());
    EXPECT_FALSE(w.view.tip_text());
    // During a drag the hint of the dragged knob follows its value.
    w.move(reso.rect.cx(), reso.rect.cy() - 20);
    ASSERT_TRUE(w.view.tip_text());
    EXPECT_EQ(*w.view.tip_text(), inst.state->describe(ControlId{24}));
    w.release(reso.rect.cx(), reso.rect.cy() - 20);
}

TEST(GorwickView, FrameShowsTheFaceplateAndItsControls) {
    auto inst = Instance::make();
    Window w(*inst.state);
    auto image = w.frame();
    ASSERT_EQ(image.width, 842u);
    ASSERT_EQ(image.height, 448u);
    std::size_t opaque = 0;
    // Counts the pixels that are fully opaque. In a little-endian ARGB32 image alpha is the fourth
    // byte of each pixel, so the loop starts at 3 and steps by 4.
    for (std::size_t i = 3; i < image.bytes.size(); i += 4) opaque += image.bytes[i] == 255;
    EXPECT_EQ(opaque, std::size_t{842} * 448);

    // Turning a knob changes its pixels and nothing far from it (the preset name's "*" aside).
    inst.state->presets().modified = true;
    w.view.sync();
    w.view.render(image.span());
    // A copy is needed because the next render draws into the same image.
    const auto before = image.bytes;
    const auto& reso = control(24);
    inst.state->set(param::RESO, PARAMS[param::RESO].max());
    w.view.render(image.span());
    bool knob_changed = false;
    for (int y = int(reso.rect.y); y < int(reso.rect.y + reso.rect.h); ++y)
        for (int x = int(reso.rect.x); x < int(reso.rect.x + reso.rect.w); ++x) {
            // Rows are 842 pixels wide with 4 bytes each and no padding, so this is the byte
            // offset of the pixel.
            const std::size_t at = (std::size_t(y) * 842 + std::size_t(x)) * 4;
            knob_changed |= std::memcmp(&before[at], &image.bytes[at], 4) != 0;
        }
    EXPECT_TRUE(knob_changed);
    // The top 50 rows lie away from the knob and must be identical byte for byte.
    EXPECT_EQ(std::memcmp(before.data(), image.bytes.data(), 842 * 4 * 50), 0);

    if (const char* dir = std::getenv("POLYGORWICK_BINARY_DIR")) {
        const std::string path = std::string(dir) + "/editor_view_frame.png";
        cairo_surface_t* surface =
            cairo_image_surface_create_for_data(image.bytes.data(), CAIRO_FORMAT_ARGB32, 842, 448, 842 * 4);
        EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(surface);
    }
}

TEST(GorwickBindings, StopMakesTheHighPassPushTheLowPassInOneUndoStep) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    s.set(param::STOP, 1);
    s.set(param::FIX, 0);
    s.set(param::HIGH_PASS, PARAMS[param::HIGH_PASS].min());
    // The low pass starts at 0.3 of its travel, in the way of the high pass coming up from its
    // minimum.
    s.set(param::LOW_PASS, PARAMS[param::LOW_PASS].denormalize(0.3f));
    const float low_before = s.model().value(param::LOW_PASS);
    const auto undo_before = s.model().undo_stack().undo_count();
    Window w(s);
    const auto& hp = control(5);
    const float x = hp.rect.cx();
    const auto geo = warpline_core::FaderGeometry::of(hp.rect);
    // The press has to land on the fader's cap, so its centre is worked out from the current
    // value.
    const float y =
        geo.cap(s.model().table()[param::HIGH_PASS].normalize(s.model().value(param::HIGH_PASS))).cy();
    w.press(x, y);
    w.move(x, y - 10);
    w.move(x, y - 60);
    w.release(x, y - 60);
    const float high = s.model().value(param::HIGH_PASS);
    EXPECT_GT(high, low_before);
    // The two values are equal because the high pass pushes the low pass along at its own value
    // once it reaches it.
    EXPECT_EQ(s.model().value(param::LOW_PASS), high);
    EXPECT_EQ(s.model().undo_stack().undo_count(), undo_before + 1);
    // One undo must restore both faders, since the push belongs to the same gesture.
    EXPECT_TRUE(s.undo());
    EXPECT_EQ(s.model().value(param::LOW_PASS), low_before);
    EXPECT_EQ(s.model().value(param::HIGH_PASS), PARAMS[param::HIGH_PASS].min());
}

TEST(GorwickBindings, FixMovesBothFadersAndStopsAtTheEndOfTheRange) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    s.set(param::STOP, 0);
    s.set(param::FIX, 1);
    const auto& spec = PARAMS[param::LOW_PASS];
    s.set(param::HIGH_PASS, PARAMS[param::HIGH_PASS].denormalize(0.2f));
    s.set(param::LOW_PASS, spec.denormalize(0.6f));
    // Fix has to keep this distance in stored units, so it is measured before the drag.
    const float gap = s.model().value(param::LOW_PASS) - s.model().value(param::HIGH_PASS);
    Window w(s);
    const auto& hp = control(5);
    const auto geo = warpline_core::FaderGeometry::of(hp.rect);
    const float y = geo.cap(0.2f).cy();
    w.press(hp.rect.cx(), y);
    w.move(hp.rect.cx(), y - 10);
    // The low pass has 0.4 of its travel left, and 200 units are enough to run it into its
    // maximum. The high pass must then stop too, or the gap would shrink.
    w.move(hp.rect.cx(), y - 200);
    w.release(hp.rect.cx(), y - 200);
    EXPECT_FLOAT_EQ(s.model().value(param::LOW_PASS), spec.max());
    EXPECT_FLOAT_EQ(s.model().value(param::LOW_PASS) - s.model().value(param::HIGH_PASS), gap);

    // With both off the faders are independent.
    s.set(param::FIX, 0);
    const float high = s.model().value(param::HIGH_PASS);
    s.set(param::LOW_PASS, spec.min());
    EXPECT_EQ(s.model().value(param::HIGH_PASS), high);
}

TEST(GorwickBindings, SyncedDelayKnobSweepsTheDivisionsShortestFirst) {
    auto inst = Instance::make();
    auto& s = *inst.state;
    s.set(param::DELAY_SYNC, 1);
    // Control 58 can be hit just while the delay page is shown.
    s.show_page(0, 1);
    Window w(s);
    const auto& knob = control(58);
    const float x = knob.rect.cx(), y = knob.rect.cy();
    std::vector<std::string> seen;
    const auto& spec = PARAMS[param::DELAY_DIVISION];
    s.set(param::DELAY_DIVISION, 17); // 1/32T, the shortest
    seen.push_back(spec.format(s.model().value(param::DELAY_DIVISION)));
    w.press(x, y);
    w.move(x, y - 4);
    float at = y - 4;
    // Small steps of 4 units let the drag pass through each division in turn, 240 units in all
    // after the first move.
    for (int i = 0; i < 60; ++i) {
        at -= 4;
        w.move(x, at);
        const auto text = spec.format(s.model().value(param::DELAY_DIVISION));
        // A text is recorded when it differs from the last one. A division that was skipped or
        // visited twice would therefore change the count of 18.
        if (seen.empty() || seen.back() != text) seen.push_back(text);
    }
    w.release(x, at);
    ASSERT_EQ(seen.size(), 18u);
    EXPECT_EQ(seen.front(), "1/32T");
    EXPECT_EQ(seen.back(), "1/1.");
    EXPECT_EQ(s.describe(ControlId{58}), "Delay Division  1/1.");
}

} // namespace
} // namespace gorwick
