/*
 * Drives GestureRecognizer with raw input over a small fixed layout and compares the events it
 * emits, written as short strings, with an expected list; one more test checks how key names map
 * to codes. Rig owns the recognizer and the event list: its input helpers append to the list, and
 * take or counts reads and empties it, so a check sees only what came since the last one. Times
 * are passed in by hand as milliseconds, so no test waits on a clock.
 */
#include "warpline_core/gesture.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace warpline_core {
namespace {

using Strings = std::vector<std::string>;

constexpr RasterSet NO_ART{};
constexpr RasterSet TWO_PAGES[] = {NO_ART, NO_ART};
constexpr PageGroup GROUPS[] = {{"fx", TWO_PAGES, {60, 0, 20, 20}}};

// Two knobs side by side, a knob on the second page of the "fx" group, and a meter (which takes no input).
constexpr Control CONTROLS[] = {
    {{0, 0, 20, 20}, "a", nullptr, ControlKind::of(KindTag::Knob), {0}, std::nullopt},
    {{30, 0, 20, 20}, "b", nullptr, ControlKind::of(KindTag::Knob), {1}, std::nullopt},
    {{60, 0, 20, 20}, "c", nullptr, ControlKind::of(KindTag::Knob), {2}, PageRef{0, 1}},
    {{90, 0, 10, 40}, "m", nullptr, ControlKind::of(KindTag::Meter), {3}, std::nullopt},
};
// The knobs cover x 0 to 20, 30 to 50 and 60 to 80 for y 0 to 20, and the meter x 90 to 100, so
// the point 25,45 has nothing under it.
constexpr Layout LAYOUT{CONTROLS, GROUPS, {100, 50}};

// Prints just the fields the tests look at: shift for clicks and drag steps, alt for a drag start,
// and no raw button number. An event type without a branch here gives an empty string, so a new
// one needs its own.
std::string describe(const ControlEvent& e) {
    std::ostringstream s;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ctl::DroppedFiles>) {
                s << "files";
                for (const auto& p : v.paths) s << " " << p;
            } else if constexpr (std::is_same_v<T, ctl::DroppedText>)
                s << "text " << v.text;
            else if constexpr (std::is_same_v<T, ctl::Pressed>)
                s << "pressed " << static_cast<int>(v.button) << " " << v.x << "," << v.y;
            else if constexpr (std::is_same_v<T, ctl::Released>)
                s << "released " << static_cast<int>(v.button) << " " << v.x << "," << v.y;
            else if constexpr (std::is_same_v<T, ctl::Clicked>)
                s << "clicked " << int{v.count} << (v.modifiers.shift ? " shift" : "");
            else if constexpr (std::is_same_v<T, ctl::DragStarted>)
                s << "drag-started " << v.x << "," << v.y << (v.modifiers.alt ? " alt" : "");
            else if constexpr (std::is_same_v<T, ctl::Dragged>)
                s << "dragged " << v.dx << "," << v.dy << " at " << v.x << "," << v.y
                  << (v.modifiers.shift ? " shift" : "");
            else if constexpr (std::is_same_v<T, ctl::DragEnded>)
                s << "drag-ended " << (v.over ? std::to_string(v.over->value) : "none");
            else if constexpr (std::is_same_v<T, ctl::Wheel>)
                s << "wheel " << v.dx << "," << v.dy;
            else if constexpr (std::is_same_v<T, ctl::HoverEntered>)
                s << "hover-entered";
            else if constexpr (std::is_same_v<T, ctl::Hovering>)
                s << "hovering " << v.x << "," << v.y;
            else if constexpr (std::is_same_v<T, ctl::HoverLeft>)
                s << "hover-left";
            else if constexpr (std::is_same_v<T, ctl::TooltipDue>)
                s << "tooltip";
            else if constexpr (std::is_same_v<T, ctl::KeyPressed>)
                s << "key " << std::hex << v.key.code << std::dec << (v.pressed ? " down" : " up");
        },
        e);
    return s.str();
}

// Feeds raw input to a recognizer over the small layout and reads back what it emitted as text.
struct Rig {
    GestureRecognizer g;
    ControlEvents out;
    std::vector<std::uint16_t> pages{0};

    // The recognizer copies the page list, so a test that changes pages must call set_shown_pages
    // again.
    Rig() { g.set_shown_pages(LAYOUT, pages); }
    void feed(const RawKind& e, double t) { g.handle(LAYOUT, e, t, out); }
    void press(float x, float y, double t, MouseButton b = MouseButton::Left, std::uint16_t raw = 0) {
        feed(raw::Press{{}, x, y, b, raw}, t);
    }
    void release(float x, float y, double t, MouseButton b = MouseButton::Left, std::uint16_t raw = 0,
                 Modifiers m = {}) {
        feed(raw::Release{m, x, y, b, raw}, t);
    }
    void move(float x, float y, double t, Modifiers m = {}) { feed(raw::Move{m, x, y}, t); }
    // The release comes a fixed 50 ms after the press, so the gap between two clicks is the same
    // measured from presses or from releases.
    void click(float x, float y, double t) {
        press(x, y, t);
        release(x, y, t + 50);
    }
    // The control id comes first: a left press on knob 0 at 5,5 reads "0 pressed 0 5,5", where the
    // second 0 is the button.
    Strings take() {
        Strings s;
        for (const auto& [id, e] : out) s.push_back(std::to_string(id.value) + " " + describe(e));
        out.clear();
        return s;
    }
    // Only the click counts among what was emitted.
    std::vector<int> counts() {
        std::vector<int> c;
        for (const auto& [id, e] : out)
            if (const auto* k = std::get_if<ctl::Clicked>(&e)) c.push_back(k->count);
        out.clear();
        return c;
    }
};

// Codes from 0x110000 up lie past the last Unicode character, 0x10FFFF, so named keys cannot clash
// with typed ones. Modifier names share 0x11000E. Names that are neither listed nor one valid
// character share 0x11000D, and case matters, so "enter" lands there.
TEST(KeyFromName, NamedModifierCharacterAndOther) {
    struct Case {
        const char* name;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"Enter", 0x110000},
        {"Escape", 0x110001},
        {"Backspace", 0x110002},
        {"Delete", 0x110003},
        {"Tab", 0x110004},
        {"ArrowUp", 0x110005},
        {"ArrowDown", 0x110006},
        {"ArrowLeft", 0x110007},
        {"ArrowRight", 0x110008},
        {"Home", 0x110009},
        {"End", 0x11000A},
        {"PageUp", 0x11000B},
        {"PageDown", 0x11000C},
        {"Shift", 0x11000E},
        {"AltGraph", 0x11000E},
        {"CapsLock", 0x11000E},
        {"Meta", 0x11000E},
        {"Fn", 0x11000E},
        {"a", 'a'},
        {" ", ' '},
        {"\xC3\xA9", 0xE9},
        {"\xF0\x9F\x8E\xB9", 0x1F3B9},
        {"", 0x11000D},
        {"F5", 0x11000D},
        {"enter", 0x11000D},
        {"ab", 0x11000D},
        {"\xC3", 0x11000D},
        {"\xED\xA0\x80", 0x11000D}, // an encoded surrogate is no character
        {"\xC0\xA1", 0x11000D},     // nor is an overlong form
    };
    for (const Case& c : cases) EXPECT_EQ(Key::from_name(c.name).code, c.code) << "\"" << c.name << "\"";
}

TEST(GestureClicks, CountsWithinTheWindowOnTheSameControl) {
    struct Case {
        const char* what;
        std::vector<std::pair<float, double>> clicks; // x and time of each press; release 50 ms later
        std::vector<int> counts;
    };
    // Presses at 0 and 400 are released at 50 and 450, exactly 400 apart, which is still inside
    // the window. In the last case the gaps are 300 and 500, so the third click starts again at 1.
    const Case cases[] = {
        {"300 ms apart", {{5, 0}, {5, 300}}, {1, 2}},
        {"500 ms apart", {{5, 0}, {5, 500}}, {1, 1}},
        {"exactly 400 ms between releases", {{5, 0}, {5, 400}}, {1, 2}},
        {"triple", {{5, 0}, {5, 200}, {5, 400}}, {1, 2, 3}},
        {"another control between", {{5, 0}, {35, 100}, {5, 200}}, {1, 1, 1}},
        {"a slow third click starts over", {{5, 0}, {5, 300}, {5, 800}}, {1, 2, 1}},
    };
    for (const Case& c : cases) {
        Rig r;
        for (const auto& [x, t] : c.clicks) r.click(x, 5, t);
        EXPECT_EQ(r.counts(), c.counts) << c.what;
    }
}

TEST(GestureClicks, CountStopsAt255) {
    Rig r;
    // Clicks 100 ms apart form one series. The 255th, at index 254, reaches the cap and the
    // remaining 45 stay there.
    for (int i = 0; i < 300; ++i) r.click(5, 5, i * 100.0);
    const auto counts = r.counts();
    EXPECT_EQ(counts[254], 255);
    EXPECT_EQ(counts.back(), 255);
}

TEST(GestureClicks, SmallMoveIsStillAClick) {
    Rig r;
    r.press(5, 5, 0);
    // A shift of 2 is below the threshold of 3, so the move emits nothing and the release still
    // clicks. The pointer never hovered before the press, which is why hover-entered comes last.
    r.move(7, 5, 10);
    r.release(7, 5, 20, MouseButton::Left, 0, {true, false, false, false});
    EXPECT_EQ(r.take(),
              (Strings{"0 pressed 0 5,5", "0 released 0 7,5", "0 clicked 1 shift", "0 hover-entered"}));
}

TEST(GestureDrags, FirstStepFromThePressLaterStepsFromTheLastMove) {
    Rig r;
    r.press(5, 5, 0);
    r.take();
    // A shift of 4 passes the threshold and yields both events at once, with the step measured
    // from the press. The next step runs from 9,5 to 10,3, giving 1,-2.
    r.move(9, 5, 10, {false, true, false, false});
    EXPECT_EQ(r.take(), (Strings{"0 drag-started 5,5 alt", "0 dragged 4,0 at 9,5"}));
    r.move(10, 3, 20, {true, false, false, false});
    r.move(40, 3, 30);
    EXPECT_EQ(r.take(), (Strings{"0 dragged 1,-2 at 10,3 shift", "0 dragged 30,0 at 40,3"}));
    r.release(40, 3, 40);
    // The drag ends over the other knob: it reports that knob, and the hover follows the pointer.
    EXPECT_EQ(r.take(), (Strings{"0 released 0 40,3", "0 drag-ended 1", "1 hover-entered"}));
}

TEST(GestureDrags, ADragForgetsTheLastClick) {
    Rig r;
    r.click(5, 5, 0);
    r.press(5, 5, 100);
    r.move(15, 5, 110);
    r.release(15, 5, 120);
    // Released at 250, only 200 ms after the first click's release at 50, this click would count 2
    // had the drag between them not cleared the last click.
    r.click(5, 5, 200);
    EXPECT_EQ(r.counts(), (std::vector<int>{1, 1}));
}

TEST(GestureDrags, EndingOffEveryControlReportsNone) {
    Rig r;
    r.press(5, 5, 0);
    r.move(5, 45, 10);
    r.take();
    // No hover event follows the drag end, because nothing was hovered before the press and
    // nothing is under the pointer now.
    r.release(5, 45, 20);
    EXPECT_EQ(r.take(), (Strings{"0 released 0 5,45", "0 drag-ended none"}));
}

TEST(GestureDrags, CancelAndFocusLossEndWithNoControl) {
    for (const bool focus_lost : {false, true}) {
        Rig r;
        r.click(5, 5, 0); // takes the focus
        r.press(5, 5, 100);
        r.move(15, 5, 110);
        r.take();
        if (focus_lost)
            r.feed(raw::FocusLost{}, 120);
        else
            r.g.cancel(r.out);
        EXPECT_EQ(r.take(), (Strings{"0 drag-ended none"}));
        EXPECT_EQ(r.g.pressed(), std::nullopt);
        r.release(15, 5, 130); // the gesture is over: the release is not seen
        r.feed(raw::KeyInput{Key{'x'}, {}, true}, 140);
        // Both ways end the drag alike but differ in the focus: cancel keeps it, so the key still
        // reaches knob 0, while a focus loss clears it and the key goes nowhere.
        EXPECT_EQ(r.take().size(), focus_lost ? 0u : 1u);
    }
}

TEST(GestureButtons, OtherButtonsPressAndReleaseOnly) {
    Rig r;
    r.press(5, 5, 0, MouseButton::Right);
    EXPECT_EQ(r.g.pressed(), ControlId{0});
    // With the right button held a move emits nothing, neither drag nor hover. The hover catches
    // up at the release, where x 30 is the left edge of knob 1 and counts as inside.
    r.move(30, 5, 10);
    r.press(5, 5, 15);    // a second press while one is held is ignored
    r.release(30, 5, 20); // so is the release of a button that is not held
    r.release(30, 5, 30, MouseButton::Right);
    EXPECT_EQ(r.take(), (Strings{"0 pressed 1 5,5", "0 released 1 30,5", "1 hover-entered"}));
}

TEST(GestureButtons, OtherButtonReleaseMustMatchTheRawNumber) {
    Rig r;
    r.press(5, 5, 0, MouseButton::Other, 8);
    // Both buttons are Other, so only the raw number, 9 against the held 8, keeps the knob held.
    // The matching release brings no click, as only the left button clicks.
    r.release(5, 5, 10, MouseButton::Other, 9);
    EXPECT_EQ(r.g.pressed(), ControlId{0});
    r.release(5, 5, 20, MouseButton::Other, 8);
    EXPECT_EQ(r.g.pressed(), std::nullopt);
    EXPECT_EQ(r.take(), (Strings{"0 pressed 3 5,5", "0 released 3 5,5", "0 hover-entered"}));
}

TEST(GestureButtons, LeftPressIgnoresOtherReleases) {
    Rig r;
    r.press(5, 5, 0);
    // This release is ignored without ending the gesture, so the left one that follows still makes
    // a click.
    r.release(5, 5, 10, MouseButton::Right);
    r.release(5, 5, 20);
    EXPECT_EQ(r.counts(), (std::vector<int>{1}));
}

TEST(GestureFocus, KeysGoToTheLastPressedControl) {
    Rig r;
    const raw::KeyInput key{Key{'q'}, {}, true};
    r.feed(key, 0);
    EXPECT_TRUE(r.take().empty()) << "no control has been clicked yet";
    r.click(35, 5, 10);
    r.take();
    r.feed(key, 100);
    r.feed(raw::KeyInput{Key::NONE, {}, true}, 110); // a modifier key alone
    r.feed(raw::KeyInput{Key::ENTER, {}, false}, 120);
    // Codes print in hex, so q is 71. The NONE key is absent from the list, while the release of
    // Enter is reported as up.
    EXPECT_EQ(r.take(), (Strings{"1 key 71 down", "1 key 110000 up"}));
    r.press(25, 45, 200); // empty faceplate
    r.release(25, 45, 210);
    r.take();
    r.feed(key, 300);
    EXPECT_TRUE(r.take().empty()) << "a press on nothing takes the focus away";
    EXPECT_EQ(r.g.focused(), std::nullopt);
}

TEST(GestureHover, EnterLeaveAndTheTooltipAfterThePointerRests) {
    Rig r;
    r.move(5, 5, 0);
    // This move restarts the rest period at 300. The tick at 700 is 400 ms later and too early,
    // the one at 800 is exactly 500 and fires, and the one at 900 stays silent because the timer
    // was disarmed.
    r.move(6, 5, 300);
    EXPECT_EQ(r.take(), (Strings{"0 hover-entered", "0 hovering 5,5", "0 hovering 6,5"}));
    r.g.tick(r.out, 700);
    EXPECT_TRUE(r.take().empty()) << "500 ms count from the last movement, not from entering";
    r.g.tick(r.out, 800);
    r.g.tick(r.out, 900);
    EXPECT_EQ(r.take(), (Strings{"0 tooltip"}));
    r.move(35, 5, 1000);
    EXPECT_EQ(r.take(), (Strings{"0 hover-left", "1 hover-entered", "1 hovering 35,5"}));
    r.feed(raw::Leave{}, 1100);
    r.g.tick(r.out, 2000);
    EXPECT_EQ(r.take(), (Strings{"1 hover-left"}));
}

TEST(GestureHover, PressDisarmsTheTooltipAndMovingOffClearsTheHover) {
    Rig r;
    r.move(5, 5, 0);
    r.press(5, 5, 100);
    r.g.tick(r.out, 1000);
    // The pointer is still over the control it already hovered, so no second hover-entered appears
    // and the timer stays disarmed.
    r.release(5, 5, 1100);
    r.move(25, 45, 1200); // over nothing: the meter takes no hover either
    r.move(95, 20, 1300);
    r.g.tick(r.out, 5000);
    EXPECT_EQ(r.take(), (Strings{"0 hover-entered", "0 hovering 5,5", "0 pressed 0 5,5", "0 released 0 5,5",
                                 "0 clicked 1", "0 hover-left"}));
}

TEST(GesturePages, HiddenControlsTakeNoInputAndLoseHoverAndFocusQuietly) {
    Rig r;
    r.move(65, 5, 0);
    EXPECT_TRUE(r.take().empty()) << "page 1 of the group is not shown";
    r.pages = {1};
    r.g.set_shown_pages(LAYOUT, r.pages);
    // The press gives knob 2 the focus and the release gives it the hover, so both are there to
    // lose when its page is hidden.
    r.click(65, 5, 100);
    r.take();
    EXPECT_EQ(r.g.hovered(), ControlId{2});
    EXPECT_EQ(r.g.focused(), ControlId{2});
    r.pages = {0};
    r.g.set_shown_pages(LAYOUT, r.pages);
    EXPECT_EQ(r.g.hovered(), std::nullopt);
    EXPECT_EQ(r.g.focused(), std::nullopt);
    r.g.tick(r.out, 5000);
    r.feed(raw::KeyInput{Key{'a'}, {}, true}, 5000);
    EXPECT_TRUE(r.take().empty());
}

TEST(GestureTargets, WheelAndDropsGoToTheControlUnderThePointer) {
    Rig r;
    // Wheel and drops go by position alone, with no press or focus needed first. The meter and the
    // empty spot take nothing, so those two events vanish.
    r.feed(raw::Wheel{{}, 35, 5, 0, -2}, 0);
    r.feed(raw::Wheel{{}, 95, 5, 0, 1}, 0); // meter
    r.feed(raw::DropFiles{{"/tmp/a.preset", "/tmp/b.preset"}, 5, 5}, 10);
    r.feed(raw::DropText{"hello", 35, 5}, 20);
    r.feed(raw::DropText{"lost", 25, 45}, 30);
    EXPECT_EQ(r.take(), (Strings{"1 wheel 0,-2", "0 files /tmp/a.preset /tmp/b.preset", "1 text hello"}));
}

} // namespace
} // namespace warpline_core
