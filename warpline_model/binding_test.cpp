/*
 * Checks the bindings by sending them control events and reading back the model's values, undo
 * count and posted requests. Each test attaches a binding to a made-up control, using one shared
 * parameter table, and Fixture supplies a fresh model and opens an Edit per event. Later tests
 * cover the text of attach errors and the way Controller picks a binding. Since attach returns an
 * optional error, ASSERT_FALSE around it asserts success.
 */
#include "warpline_model/binding.h"
#include "warpline_model/controller.h"

#include <array>
#include <gtest/gtest.h>
#include <string>

namespace warpline_model {
namespace {

namespace ctl = warpline_core::ctl;
using warpline_core::ControlKind;
using warpline_core::KindTag;

constexpr std::string_view FIVE[] = {"a", "b", "c", "d", "e"};
constexpr std::string_view DIVS[] = {"long", "short", "mid"};
// The order matters: the constants below are indexes into this table, and the error tests quote
// its names and its size of 7.
constexpr std::array<ParamSpec, 7> TABLE = {
    ParamSpec::continuous("Level", 0, 1, 0.5f),
    ParamSpec::continuous("Fine", -1, 1, 0).curve(ParamCurve::bipolar()),
    ParamSpec::stepped("Choice", FIVE, 0),
    ParamSpec::toggle("Switch", 0),
    ParamSpec::continuous("Time", 0, 2, 1),
    ParamSpec::stepped("Division", DIVS, 0),
    ParamSpec::toggle("Sync", 0),
};
constexpr std::uint32_t LEVEL = 0, FINE = 1, CHOICE = 2, SWITCH = 3, TIME = 4, DIVISION = 5, SYNC = 6;
// One length per entry of DIVS, deliberately not in ascending order: "short" is the smallest but
// stands second, so sorting by length differs from label order.
constexpr double LENGTHS[] = {4, 0.25, 1};

// The default rectangle is the one from which the fader test computes its own geometry, so both
// have to change together.
Control make_control(KindTag tag, warpline_core::Rect rect = {0, 0, 20, 100}) {
    Control c;
    c.kind = ControlKind::of(tag);
    c.rect = rect;
    c.name = "x";
    return c;
}

struct Fixture {
    Model model{TABLE};

    void send(Binding& b, const ControlEvent& e) {
        // The Edit ends with this call, so a drag runs across several Edits. The single undo step
        // expected of it therefore has to come from the gesture, not from one Edit.
        Edit edit = model.edit(EditOrigin::editor);
        b.on_event(e, edit);
    }
    // Splits dy into two equal moves, so the result is right only if movement adds up over events.
    // A binding that used just the last move would cover half the distance.
    void drag(Binding& b, float dy, warpline_core::Modifiers m = {}) {
        send(b, ctl::DragStarted{m, 0, 0});
        send(b, ctl::Dragged{m, 0, dy / 2, 0, 0});
        send(b, ctl::Dragged{m, 0, dy / 2, 0, 0});
        send(b, ctl::DragEnded{});
    }
    // Converts the plain value to 0..1, the scale in which drags and fader positions are measured.
    float travel(std::uint32_t p) const { return TABLE[p].normalize(model.value(p)); }
};

constexpr warpline_core::Modifiers SHIFT{true, false, false, false};
constexpr warpline_core::Modifiers COMMAND{false, false, false, true};

// Starting from 0, 200 pixels upward give 1.0, or 0.1 with Shift. The undo count of 1 also shows
// that the host's edit, which set the start value, adds no undo step.
TEST(ParamKnob, DragCoversTheTravelIn200PixelsOrATenthWithShiftAsOneUndoStep) {
    for (const auto& [mods, expected] :
         {std::pair{warpline_core::Modifiers{}, 1.0f}, std::pair{SHIFT, 0.1f}}) {
        Fixture f;
        f.model.edit(EditOrigin::host).set(LEVEL, 0);
        ParamKnob k(LEVEL);
        ASSERT_FALSE(k.attach(make_control(KindTag::Knob), TABLE));
        f.drag(k, -200, mods);
        EXPECT_NEAR(f.travel(LEVEL), expected, 1e-6);
        EXPECT_EQ(f.model.undo_stack().undo_count(), 1u);
        // DragEnded has to close the gesture, or the parameter would still count as being held.
        EXPECT_FALSE(f.model.gesture_open(LEVEL));
    }
}

TEST(ParamKnob, WheelMovesOnePercentOrOneLabelPerNotch) {
    struct Case {
        std::uint32_t param;
        warpline_core::Modifiers mods;
        float dy;
        float expected; // plain value
    };
    // Level starts at 0.5, so two notches down give 0.48. Choice starts at 0: three notches with
    // Shift still move one label, and one notch down stays at 0.
    const Case cases[] = {
        {LEVEL, {}, 1, 0.51f}, {LEVEL, SHIFT, 1, 0.501f}, {LEVEL, {}, -2, 0.48f},
        {CHOICE, {}, 1, 1},    {CHOICE, SHIFT, 3, 1},     {CHOICE, {}, -1, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        ParamKnob k(c.param);
        ASSERT_FALSE(k.attach(make_control(KindTag::Knob), TABLE));
        f.send(k, ctl::Wheel{c.mods, 0, c.dy});
        EXPECT_NEAR(f.model.value(c.param), c.expected, 1e-6) << c.param << " " << c.dy;
    }
}

TEST(ParamKnob, DisplayOriginIsCentredOnlyForContinuousBipolarParams) {
    Fixture f;
    ParamKnob fine(FINE), choice(CHOICE);
    ASSERT_FALSE(fine.attach(make_control(KindTag::Knob), TABLE));
    ASSERT_FALSE(choice.attach(make_control(KindTag::Knob), TABLE));
    // Fine stands at 0 between -1 and 1, hence 0.5 for both value and origin. Choice has five
    // labels and starts at the left end.
    EXPECT_EQ(fine.display(f.model), (BindingDisplay{0.5f, 0.5f, 0}));
    EXPECT_EQ(choice.display(f.model), (BindingDisplay{0, 0, 5}));
    f.send(fine, ctl::Clicked{COMMAND, 1});
    // Moves the value off its default first; otherwise the double click would have nothing to
    // reset.
    f.model.edit(EditOrigin::editor).set(FINE, 1);
    f.send(fine, ctl::Clicked{{}, 2});
    EXPECT_EQ(f.model.value(FINE), 0);
}

// Each click is sent as a press followed by a click, because the press holds the position and the
// click holds the count. The steps build on each other's value.
TEST(ParamFader, ClickOnTheTrackJumpsThereOnTheCapNothingAndDoubleClickResets) {
    Fixture f;
    ParamFader fader(LEVEL);
    ASSERT_FALSE(fader.attach(make_control(KindTag::Fader), TABLE));
    const auto geo = FaderGeometry::of({0, 0, 20, 100});
    // One pixel above the bottom end of the track, so the jump lands clearly below the default of
    // 0.5.
    const float below = geo.track.y + geo.track.h - 1;
    f.send(fader, ctl::Pressed{{}, 10, below});
    f.send(fader, ctl::Clicked{{}, 1});
    EXPECT_NEAR(f.travel(LEVEL), geo.value_at(below), 1e-6);
    EXPECT_LT(f.travel(LEVEL), 0.5f);

    // The cap has moved with the jump, so its centre is computed from the current travel and not
    // from the starting value.
    const float on_cap = geo.cap(f.travel(LEVEL)).cy();
    const float before = f.model.value(LEVEL);
    f.send(fader, ctl::Pressed{{}, 10, on_cap});
    f.send(fader, ctl::Clicked{{}, 1});
    EXPECT_EQ(f.model.value(LEVEL), before);

    // A right press prepares no jump. If it did, the click after it would move the value towards
    // the top.
    f.send(fader, ctl::Pressed{{}, 10, 1, warpline_core::MouseButton::Right});
    f.send(fader, ctl::Clicked{{}, 1});
    EXPECT_EQ(f.model.value(LEVEL), before);

    // The press lies off the cap and so could prepare a jump, but a click count of 2 must win and
    // restore 0.5.
    f.send(fader, ctl::Pressed{{}, 10, 1});
    f.send(fader, ctl::Clicked{{}, 2});
    EXPECT_EQ(f.model.value(LEVEL), 0.5f);
}

TEST(ParamSelector, DoubleClickDoesNotResetButCommandClickDoes) {
    Fixture f;
    ParamSelector s(CHOICE);
    ASSERT_FALSE(s.attach(make_control(KindTag::Selector), TABLE));
    // Two single notches are needed to reach label 2, as one wheel event moves one label at most.
    f.send(s, ctl::Wheel{{}, 0, 1});
    f.send(s, ctl::Wheel{{}, 0, 1});
    EXPECT_EQ(f.model.value(CHOICE), 2);
    f.send(s, ctl::Clicked{{}, 2});
    EXPECT_EQ(f.model.value(CHOICE), 2);
    f.send(s, ctl::Clicked{COMMAND, 1});
    EXPECT_EQ(f.model.value(CHOICE), 0);
    // Upward from label 0. The 40 pixels fall somewhere along the track, and the value must still
    // come out as the whole number 2.
    f.drag(s, -40);
    EXPECT_EQ(f.model.value(CHOICE), 2); // rounded to a step
}

TEST(ParamToggle, EveryClickFlips) {
    Fixture f;
    ParamToggle t(SWITCH);
    ASSERT_FALSE(t.attach(make_control(KindTag::Toggle), TABLE));
    f.send(t, ctl::Clicked{{}, 1});
    EXPECT_EQ(f.model.value(SWITCH), 1);
    // A count of 2 is an ordinary click here. Both flips stay separate in the undo stack, unlike
    // the moves of a drag.
    f.send(t, ctl::Clicked{{}, 2});
    EXPECT_EQ(f.model.value(SWITCH), 0);
    EXPECT_EQ(f.model.undo_stack().undo_count(), 2u);
}

TEST(SyncedKnob, EditsTheTimeUnsyncedAndSweepsDivisionsShortestFirstSynced) {
    Fixture f;
    SyncedKnob k(TIME, DIVISION, SYNC, LENGTHS);
    ASSERT_FALSE(k.attach(make_control(KindTag::Knob), TABLE));
    // By length: 0.25 is division 1, 1 is division 2 and 4 is division 0.
    EXPECT_EQ(k.division_order, (std::vector<std::uint32_t>{1, 2, 0}));
    f.drag(k, -20);
    EXPECT_GT(f.model.value(TIME), 1);
    // With sync off there is no text from this binding.
    EXPECT_FALSE(k.describe(f.model));

    f.model.edit(EditOrigin::editor).set(SYNC, 1);
    // Division 1 is the shortest, so the knob must now show 0 even though the division's own
    // number isn't 0.
    f.model.edit(EditOrigin::editor).set(DIVISION, 1);
    const float time = f.model.value(TIME);
    EXPECT_EQ(k.display(f.model).value, 0);
    f.drag(k, -100); // half the travel: the middle division
    EXPECT_EQ(f.model.value(DIVISION), 2);
    // One place further along the order, from division 2 to division 0. The number falls while the
    // length grows from 1 to 4 beats.
    f.send(k, ctl::Wheel{{}, 0, 1});
    EXPECT_EQ(f.model.value(DIVISION), 0);
    // Synced edits must leave the time alone, so that it is still there when sync is switched off.
    EXPECT_EQ(f.model.value(TIME), time);
    EXPECT_EQ(k.describe(f.model), "Division  long");
}

TEST(PresetButton, EdgesStepAndTheMiddleOpensTheBrowser) {
    struct Case {
        float x;
        UiRequest expected;
    };
    // The control spans x from 100 to 240 with 16 pixels at each end for the arrows. The left one
    // ends before 116 and the right one begins at 224, which already belongs to it.
    const Case cases[] = {
        {101, request::StepPreset{false}},
        {115.9f, request::StepPreset{false}},
        {116, request::OpenBrowser{warpline_core::ControlId{7}}},
        {223.9f, request::OpenBrowser{warpline_core::ControlId{7}}},
        {224, request::StepPreset{true}},
    };
    for (const auto& c : cases) {
        Fixture f;
        PresetButton b;
        auto control = make_control(KindTag::Preset, {100, 0, 140, 18});
        // An id other than the default shows that the browser request carries the attached
        // control's id.
        control.id = warpline_core::ControlId{7};
        ASSERT_FALSE(b.attach(control, TABLE));
        f.send(b, ctl::Pressed{{}, c.x, 9});
        f.send(b, ctl::Clicked{{}, 1});
        const auto requests = f.model.take_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], c.expected) << c.x;
        // Taking the requests also empties the queue, so none is delivered twice.
        EXPECT_TRUE(f.model.requests().empty());
    }
}

TEST(Commands, PostTheirRequestsOnlyOnceAttached) {
    Fixture f;
    PresetCommand save(PresetCommand::Save);
    // Sent before attach, this click must be dropped and not kept for later; the final list holds
    // a single SavePreset.
    f.send(save, ctl::Clicked{{}, 1});
    EXPECT_TRUE(f.model.requests().empty());
    ASSERT_FALSE(save.attach(make_control(KindTag::Action), TABLE));
    f.send(save, ctl::Clicked{{}, 1});
    EXPECT_EQ(save.describe(f.model), "Save preset");

    LevelCommand level(LEVEL, -3, 1);
    // The escape takes exactly four hex digits, so this is the minus sign U+2212 followed by the
    // digit 3, not a hyphen. Describing works without attach.
    EXPECT_EQ(level.describe(f.model), "Level so the loudest of the last few seconds peaks at \u22123 dB");
    ASSERT_FALSE(level.attach(make_control(KindTag::Action), TABLE));
    f.send(level, ctl::Clicked{{}, 1});
    LevelCommand up(LEVEL, 1.5f, 0);
    EXPECT_EQ(up.describe(f.model), "Level so the loudest of the last few seconds peaks at +1.5 dB");

    EXPECT_EQ(f.model.take_requests(),
              (std::vector<UiRequest>{request::SavePreset{}, request::SetLevel{LEVEL, -3, 1}}));
}

TEST(Attach, ReportsWhatDoesNotFit) {
    struct Case {
        std::unique_ptr<Binding> binding;
        KindTag kind;
        std::string message;
    };
    // Filled by push_back because an initializer list would have to copy the cases, and a
    // unique_ptr can't be copied.
    std::vector<Case> cases;
    cases.push_back({std::make_unique<ParamKnob>(99), KindTag::Knob,
                     "is bound to param 99 but the param table has only 7 entries"});
    cases.push_back(
        {std::make_unique<ParamKnob>(LEVEL), KindTag::Fader,
         "is a fader but is bound with ParamKnob, which drives knobs. Use the fader's own binding"});
    // The kind fits here, so the message has to come from the check of the parameter.
    cases.push_back({std::make_unique<ParamFader>(SWITCH), KindTag::Fader,
                     "uses ParamFader on param \"Switch\", which is discrete (a toggle). ParamFader needs a "
                     "continuous param; use a selector, toggle or radio control for discrete ones"});
    cases.push_back(
        {std::make_unique<ParamSelector>(LEVEL), KindTag::Selector,
         "uses ParamSelector on param \"Level\", which is not stepped. Make it ParamSpec::stepped(..), "
         "or use a fader for a continuous param"});
    cases.push_back(
        {std::make_unique<ParamToggle>(CHOICE), KindTag::Toggle,
         "uses ParamToggle on param \"Choice\", which is not a toggle. Make it ParamSpec::toggle(..)"});
    cases.push_back({std::make_unique<Unbound>(), KindTag::Knob,
                     "is a knob but is bound with Unbound, which binds only display controls (scope, meter, "
                     "canvas). Use the knob's own binding"});
    cases.push_back(
        {std::make_unique<LevelCommand>(CHOICE, -3, 1), KindTag::Action,
         "sets Choice, which isn't a linear gain (continuous, from 0 up). Give LevelCommand a gain param"});
    // The span covers the first two of the three lengths, one fewer than the division has
    // positions.
    cases.push_back(
        {std::make_unique<SyncedKnob>(TIME, DIVISION, SYNC, std::span<const double>(LENGTHS, 2)),
         KindTag::Knob,
         "is bound with SyncedKnob over Division, which has 3 positions but 2 lengths were given. Give "
         "one length per division"});
    for (auto& c : cases) EXPECT_EQ(c.binding->attach(make_control(c.kind), TABLE), c.message);
}

TEST(Controller, HandsControlEventsToTheirBinding) {
    Bindings bindings;
    bindings.push_back(std::make_unique<ParamToggle>(SWITCH));
    Controller controller(std::move(bindings));
    Model model(TABLE);
    controller.handle_control(model, warpline_core::ControlId{0}, ctl::Clicked{{}, 1});
    // Id 0 reaches the first binding in the list, while id 5 has none and must do nothing. Had
    // this click reached the toggle too, the value would be back at 0.
    controller.handle_control(model, warpline_core::ControlId{5}, ctl::Clicked{{}, 1});
    EXPECT_EQ(model.value(SWITCH), 1);
}

} // namespace
} // namespace warpline_model
