/*
 * Plain value types for two stages of input. RawKind carries what happened in the window, with a
 * position where one applies, and names no control. ControlEvent carries what one control is told,
 * and ControlEvents pairs each such event with the ControlId it is meant for, keeping order. Key
 * and Modifiers are shared by both stages. Every struct compares by value, so whole events and
 * lists of them can be checked with ==.
 */
#pragma once
// Raw input as the window delivers it (positions already in faceplate units), and the per-control
// events the gesture recognizer makes of it.

#include "warpline_core/layout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace warpline_core {

// The four flags are independent and equality compares them all: a value with ctrl alone is not
// equal to one with ctrl and shift.
struct Modifiers {
    bool shift{false};
    bool alt{false};
    bool ctrl{false};
    bool command{false};
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// The raw_button field of press and release events is kept beside this value and is 16 bits wide,
// so it can hold numbers this enum has no entry for.
enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2, Other = 3 };

// A Unicode scalar value for character keys, or one of the named codes above them.
struct Key {
    // The default equals OTHER, so a Key that was never filled in is neither a character nor NONE.
    std::uint32_t code{0x11000D};

    // Key is still incomplete inside its own body, so the constants can only be declared here;
    // their definitions follow the struct.
    static const Key ENTER;
    static const Key ESCAPE;
    static const Key BACKSPACE;
    static const Key DELETE;
    static const Key TAB;
    static const Key ARROW_UP;
    static const Key ARROW_DOWN;
    static const Key ARROW_LEFT;
    static const Key ARROW_RIGHT;
    static const Key HOME;
    static const Key END;
    static const Key PAGE_UP;
    static const Key PAGE_DOWN;
    static const Key OTHER;
    // Modifier keys on their own: such key events are dropped.
    static const Key NONE;

    static Key from_name(std::string_view name);
    // A pure range test: Unicode ends at 0x10FFFF, so 'a' (0x61) passes and ENTER (0x110000) does
    // not.
    constexpr bool is_character() const { return code < 0x110000; }
    // This literal must stay equal to the code given to NONE below.
    constexpr bool is_none() const { return code == 0x11000E; }
    friend constexpr bool operator==(const Key&, const Key&) = default;
};

// Named codes start at the first number past Unicode and run without gaps, so none can collide
// with a character. A new one needs an unused code and must leave OTHER equal to the default of
// Key::code.
inline constexpr Key Key::ENTER{0x110000};
inline constexpr Key Key::ESCAPE{0x110001};
inline constexpr Key Key::BACKSPACE{0x110002};
inline constexpr Key Key::DELETE{0x110003};
inline constexpr Key Key::TAB{0x110004};
inline constexpr Key Key::ARROW_UP{0x110005};
inline constexpr Key Key::ARROW_DOWN{0x110006};
inline constexpr Key Key::ARROW_LEFT{0x110007};
inline constexpr Key Key::ARROW_RIGHT{0x110008};
inline constexpr Key Key::HOME{0x110009};
inline constexpr Key Key::END{0x11000A};
inline constexpr Key Key::PAGE_UP{0x11000B};
inline constexpr Key Key::PAGE_DOWN{0x11000C};
inline constexpr Key Key::OTHER{0x11000D};
inline constexpr Key Key::NONE{0x11000E};

// Mouse cursors the editor asks the window for; any other value shows the arrow.
enum class CursorKind : std::uint8_t {
    Arrow = 0,
    PointingHand = 1,
    ClosedHand = 2,
    ResizeUpDown = 3,
    ResizeLeftRight = 4,
    ResizeDiagonalDown = 5,
    ResizeDiagonalUp = 6,
    IBeam = 7,
};

namespace raw {

// One drop may bring several paths but has a single position for them all. The control event made
// for drops, DroppedFiles, has the paths and no position.
struct DropFiles {
    std::vector<std::string> paths;
    float x{0};
    float y{0};
    friend bool operator==(const DropFiles&, const DropFiles&) = default;
};
struct DropText {
    std::string text; // UTF-8
    float x{0};
    float y{0};
    friend bool operator==(const DropText&, const DropText&) = default;
};
// Equality includes raw_button, so two presses reported as Other still differ when their raw
// numbers do.
struct Press {
    Modifiers modifiers;
    float x{0};
    float y{0};
    MouseButton button{MouseButton::Left};
    std::uint16_t raw_button{0};
    friend bool operator==(const Press&, const Press&) = default;
};
struct Release {
    Modifiers modifiers;
    float x{0};
    float y{0};
    MouseButton button{MouseButton::Left};
    std::uint16_t raw_button{0};
    friend bool operator==(const Release&, const Release&) = default;
};
struct Move {
    Modifiers modifiers;
    float x{0};
    float y{0};
    friend bool operator==(const Move&, const Move&) = default;
};
// Carries no position; code that needs the last one has to remember it from an earlier event.
struct Leave {
    friend bool operator==(const Leave&, const Leave&) = default;
};
// Two units meet here: x and y are a place on the faceplate, dx and dy an amount of scrolling, so
// they must not be added together.
struct Wheel {
    Modifiers modifiers;
    float x{0};
    float y{0};
    float dx{0}; // lines
    float dy{0};
    friend bool operator==(const Wheel&, const Wheel&) = default;
};
// One type serves both directions of a key: pressed is false for the release.
struct KeyInput {
    Key key;
    Modifiers modifiers;
    bool pressed{true};
    friend bool operator==(const KeyInput&, const KeyInput&) = default;
};
struct FocusLost {
    friend bool operator==(const FocusLost&, const FocusLost&) = default;
};

} // namespace raw

// Alternatives in tag order.
using RawKind = std::variant<raw::DropFiles, raw::DropText, raw::Press, raw::Release, raw::Move, raw::Leave,
                             raw::Wheel, raw::KeyInput, raw::FocusLost>;

namespace ctl {

struct DroppedFiles {
    std::vector<std::string> paths;
    friend bool operator==(const DroppedFiles&, const DroppedFiles&) = default;
};
struct DroppedText {
    std::string text;
    friend bool operator==(const DroppedText&, const DroppedText&) = default;
};
struct Pressed {
    Modifiers modifiers;
    float x{0};
    float y{0};
    MouseButton button{MouseButton::Left};
    std::uint16_t raw_button{0};
    friend bool operator==(const Pressed&, const Pressed&) = default;
};
struct Released {
    Modifiers modifiers;
    float x{0};
    float y{0};
    MouseButton button{MouseButton::Left};
    std::uint16_t raw_button{0};
    friend bool operator==(const Released&, const Released&) = default;
};
struct Clicked {
    Modifiers modifiers;
    // One byte, so a run of clicks can be counted up to 255.
    std::uint8_t count{1};
    friend bool operator==(const Clicked&, const Clicked&) = default;
};
struct DragStarted {
    Modifiers modifiers;
    float x{0}; // where the press was
    float y{0};
    friend bool operator==(const DragStarted&, const DragStarted&) = default;
};
// The deltas are increments: events with dx 2, 3 and -1 add up to a travel of 4, so a receiver
// that sums them must not skip one.
struct Dragged {
    Modifiers modifiers;
    float dx{0}; // since the previous drag event
    float dy{0};
    float x{0};
    float y{0};
    friend bool operator==(const Dragged&, const Dragged&) = default;
};
struct DragEnded {
    // Separate from the ControlId the event is paired with. An empty value means no control, which
    // is not the same as ControlId 0, a valid id.
    std::optional<ControlId> over;
    friend bool operator==(const DragEnded&, const DragEnded&) = default;
};
// A different type from raw::Wheel despite the shared name, and without the pointer position, so
// visitors must qualify it.
struct Wheel {
    Modifiers modifiers;
    float dx{0};
    float dy{0};
    friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct HoverEntered {
    friend bool operator==(const HoverEntered&, const HoverEntered&) = default;
};
// The entering and leaving events have no coordinates; this is the hover event that does.
struct Hovering {
    float x{0};
    float y{0};
    friend bool operator==(const Hovering&, const Hovering&) = default;
};
struct HoverLeft {
    friend bool operator==(const HoverLeft&, const HoverLeft&) = default;
};
struct TooltipDue {
    friend bool operator==(const TooltipDue&, const TooltipDue&) = default;
};
// Sent with pressed false as well, so a handler that acts on key down must test the flag.
struct KeyPressed {
    Key key;
    Modifiers modifiers;
    bool pressed{true};
    friend bool operator==(const KeyPressed&, const KeyPressed&) = default;
};

} // namespace ctl

// Alternatives in tag order.
using ControlEvent =
    std::variant<ctl::DroppedFiles, ctl::DroppedText, ctl::Pressed, ctl::Released, ctl::Clicked,
                 ctl::DragStarted, ctl::Dragged, ctl::DragEnded, ctl::Wheel, ctl::HoverEntered, ctl::Hovering,
                 ctl::HoverLeft, ctl::TooltipDue, ctl::KeyPressed>;

using ControlEvents = std::vector<std::pair<ControlId, ControlEvent>>;

} // namespace warpline_core
