/*
 * Checks the event translator, the parser for dropped file lists and the zoom arithmetic, without
 * opening a window. A Translator keeps its scale and the last pointer position between calls, so
 * each test builds its own and the order of calls inside a test matters. Expected values are whole
 * RawKind variants, which compares the kind of event and its fields at once.
 */
#include "warpline_host_native/translate.h"
#include "warpline_host_native/zoom.h"

#include <gtest/gtest.h>

namespace warpline_host_native {
namespace {

namespace wc = warpline_core;

wc::Modifiers shift() {
    wc::Modifiers m;
    m.shift = true;
    return m;
}

TEST(Translator, PositionsAreDividedByTheScaleAndPressesUseTheLastMove) {
    Translator t;
    // The first argument is the divisor for positions: 1.5 * 2.0 = 3, so the move to (300, 150)
    // below arrives as (100, 50).
    t.set_scale(1.5 * 2.0, 2.0);
    // Before any move, and again after a scale change, the pointer is nowhere.
    EXPECT_EQ(t.translate(shell::ButtonPressed{shell::Button::Left, 1, {}}),
              (wc::RawKind{wc::raw::Press{{}, -1.0f, -1.0f, wc::MouseButton::Left, 0}}));
    EXPECT_EQ(t.translate(shell::PointerMoved{300, 150, shift()}),
              (wc::RawKind{wc::raw::Move{shift(), 100, 50}}));
    // A release carries no position of its own and takes (100, 50) from the move before it.
    EXPECT_EQ(t.translate(shell::ButtonReleased{shell::Button::Right, 3, shift()}),
              (wc::RawKind{wc::raw::Release{shift(), 100, 50, wc::MouseButton::Right, 2}}));
    // Setting the scale forgets the pointer, as the stored position belonged to the old scale; the
    // next press is back at (-1, -1).
    t.set_scale(1.0, 1.0);
    EXPECT_EQ(t.translate(shell::ButtonPressed{shell::Button::Middle, 2, {}}),
              (wc::RawKind{wc::raw::Press{{}, -1.0f, -1.0f, wc::MouseButton::Middle, 1}}));
}

TEST(Translator, ButtonsMapToTheirKindsAndRawNumbers) {
    struct Case {
        shell::Button button;
        std::uint16_t platform;
        wc::MouseButton kind;
        std::uint16_t raw;
    };
    // The named buttons get raw numbers 0 to 4 whatever the platform calls them, so 8 becomes 3
    // for Back. A button without a name keeps its platform number, here 12.
    const Case cases[] = {
        {shell::Button::Left, 1, wc::MouseButton::Left, 0},
        {shell::Button::Middle, 2, wc::MouseButton::Middle, 1},
        {shell::Button::Right, 3, wc::MouseButton::Right, 2},
        {shell::Button::Back, 8, wc::MouseButton::Other, 3},
        {shell::Button::Forward, 9, wc::MouseButton::Other, 4},
        {shell::Button::Other, 12, wc::MouseButton::Other, 12},
    };
    Translator t;
    for (const auto& c : cases) {
        const auto raw = t.translate(shell::ButtonPressed{c.button, c.platform, {}});
        // Stops the test on an empty result, since the next line dereferences it.
        ASSERT_TRUE(raw);
        const auto& press = std::get<wc::raw::Press>(*raw);
        EXPECT_EQ(press.button, c.kind);
        EXPECT_EQ(press.raw_button, c.raw);
    }
}

TEST(Translator, WheelDeltasAreInLines) {
    Translator t;
    t.set_scale(2.0, 2.0);
    // The first field marks a delta in pixels: 32 at scale 2 comes out as one line. The position
    // is (-1, -1) because nothing has moved yet.
    EXPECT_EQ(t.translate(shell::WheelScrolled{true, 0, 32, {}}),
              (wc::RawKind{wc::raw::Wheel{{}, -1, -1, 0.0f, 1.0f}}));
    // A delta already in lines passes through with its sign, untouched by the scale.
    EXPECT_EQ(t.translate(shell::WheelScrolled{false, -1, 1, {}}),
              (wc::RawKind{wc::raw::Wheel{{}, -1, -1, -1.0f, 1.0f}}));
}

TEST(Translator, KeysGoThroughTheirNamesAndModifierKeysAloneGiveNothing) {
    Translator t;
    EXPECT_FALSE(t.translate(shell::KeyChanged{"Shift", true, true, shift()}));
    EXPECT_EQ(t.translate(shell::KeyChanged{"A", false, true, shift()}),
              (wc::RawKind{wc::raw::KeyInput{wc::Key{'A'}, shift(), true}}));
    // A key without a code of its own still produces an event, as OTHER, unlike a lone modifier
    // key.
    EXPECT_EQ(t.translate(shell::KeyChanged{"F5", true, false, {}}),
              (wc::RawKind{wc::raw::KeyInput{wc::Key::OTHER, {}, false}}));
    EXPECT_EQ(t.translate(shell::KeyChanged{"ArrowLeft", true, true, {}}),
              (wc::RawKind{wc::raw::KeyInput{wc::Key::ARROW_LEFT, {}, true}}));
}

TEST(Translator, OtherEventsAndDrops) {
    Translator t;
    t.set_scale(2.0, 1.0);
    EXPECT_EQ(t.translate(shell::PointerLeft{}), (wc::RawKind{wc::raw::Leave{}}));
    EXPECT_EQ(t.translate(shell::FocusLost{}), (wc::RawKind{wc::raw::FocusLost{}}));
    EXPECT_FALSE(t.translate(shell::PointerEntered{}));
    // Drop positions are divided like pointer positions: (40, 20) at scale 2 is (20, 10).
    EXPECT_EQ(t.translate(shell::FilesDropped{40, 20, {"/a b"}}),
              (wc::RawKind{wc::raw::DropFiles{{"/a b"}, 20.0f, 10.0f}}));
}

TEST(FilePaths, DecodesLocalFileUrisOnly) {
    // The comment, the http line and the foreign host are skipped, while an empty host and
    // localhost both count as local. The last entry has no line ending and must still be read.
    EXPECT_EQ(file_paths("# comment\r\nfile:///tmp/My%20Pad.preset\r\nhttp://x/y\r\n"
                         "file://localhost/home/%C3%A9t%C3%A9\r\nfile://otherhost/z\r\nfile:///last"),
              (std::vector<std::string>{"/tmp/My Pad.preset", "/home/\xC3\xA9t\xC3\xA9", "/last"}));
    // Broken escapes and encoded NULs are not paths.
    EXPECT_EQ(file_paths("file:///a%2\nfile:///b%00c\nfile:///ok%2f\n"), (std::vector<std::string>{"/ok/"}));
    EXPECT_TRUE(file_paths("").empty());
}

TEST(Zoom, NearestStepAndSizeFit) {
    struct Case {
        float z;
        float step;
    };
    // Ties go to the lower step: 0.875 lies midway between 0.75 and 1.0, and 1.75 midway between
    // 1.5 and 2.0. Values outside the range take the end step, and NaN takes 0.75.
    const Case cases[] = {{0.875f, 0.75f}, {1.1f, 1.0f},   {1.8f, 2.0f},  {5.0f, 2.0f},
                          {0.1f, 0.75f},   {1.125f, 1.0f}, {1.75f, 1.5f}, {NAN, 0.75f}};
    for (const auto& c : cases) EXPECT_EQ(zoom::nearest_zoom(c.z), c.step) << c.z;
    // Both axes agree here: 1263 / 842 and 672 / 448 are 1.5.
    EXPECT_EQ(zoom::zoom_for_size(842, 448, 1263, 672), 1.5);
    EXPECT_EQ(zoom::zoom_for_size(842, 448, 3000, 100), 1.0);
    // A base side of zero cannot be divided by, so the answer falls back to 1.0.
    EXPECT_EQ(zoom::zoom_for_size(0, 448, 842, 448), 1.0);
    EXPECT_EQ(zoom::zoom_for_size(842, 448, 0, 0), 0.75);
}

} // namespace
} // namespace warpline_host_native
