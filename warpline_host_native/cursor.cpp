/*
 * Asks the X cursor library for the window's whole set of cursors up front, so a later change of
 * cursor is one attribute request. The constructor tries the names for each kind in order and
 * keeps the first hit in a slot indexed by the kind's number. Showing a kind then only reads that
 * table, with slot 0 standing in for empty slots.
 */
#include "warpline_host_native/cursor.h"

#include <string>

namespace warpline_host_native::cursor {

namespace {

constexpr std::string_view ARROW[] = {"left_ptr", "default"};
constexpr std::string_view HAND[] = {"hand2", "pointer"};
constexpr std::string_view GRAB[] = {"grabbing", "fleur"};
constexpr std::string_view UP_DOWN[] = {"sb_v_double_arrow", "ns-resize"};
constexpr std::string_view LEFT_RIGHT[] = {"sb_h_double_arrow", "ew-resize"};
constexpr std::string_view DIAGONAL_DOWN[] = {"bottom_right_corner", "size_fdiag"};
constexpr std::string_view DIAGONAL_UP[] = {"bottom_left_corner", "size_bdiag"};
constexpr std::string_view IBEAM[] = {"xterm", "text"};

} // namespace

std::span<const std::string_view> names(warpline_core::CursorKind kind) noexcept {
    using K = warpline_core::CursorKind;
    switch (kind) {
    case K::Arrow:
        return ARROW;
    case K::PointingHand:
        return HAND;
    case K::ClosedHand:
        return GRAB;
    case K::ResizeUpDown:
        return UP_DOWN;
    case K::ResizeLeftRight:
        return LEFT_RIGHT;
    case K::ResizeDiagonalDown:
        return DIAGONAL_DOWN;
    case K::ResizeDiagonalUp:
        return DIAGONAL_UP;
    case K::IBeam:
        return IBEAM;
    }
    return ARROW;
}

Cursors::Cursors(std::shared_ptr<x11::Connection> connection, xcb_window_t window)
    : connection_(std::move(connection)), window_(window) {
    // On failure every slot stays XCB_CURSOR_NONE, so the window takes its parent's cursor.
    if (xcb_cursor_context_new(connection_->raw(), const_cast<xcb_screen_t*>(&connection_->screen()),
                               &context_) < 0) {
        context_ = nullptr;
        return;
    }
    // The slot number is cast to a kind and back in cursor_for, so the kinds must number from 0
    // without gaps, with the arrow at 0.
    for (std::size_t k = 0; k < cursors_.size(); ++k) {
        for (auto name : names(static_cast<warpline_core::CursorKind>(k))) {
            // A name the theme lacks gives XCB_CURSOR_NONE.
            const xcb_cursor_t c = xcb_cursor_load_cursor(context_, std::string(name).c_str());
            if (c != XCB_CURSOR_NONE) {
                cursors_[k] = c;
                break;
            }
        }
    }
}

Cursors::~Cursors() {
    // The connection_ member outlives this body, so the ids can still be freed on it.
    for (xcb_cursor_t c : cursors_)
        if (c != XCB_CURSOR_NONE) xcb_free_cursor(connection_->raw(), c);
    if (context_) xcb_cursor_context_free(context_);
}

xcb_cursor_t Cursors::cursor_for(warpline_core::CursorKind kind) const noexcept {
    const auto k = static_cast<std::size_t>(kind);
    if (k < cursors_.size() && cursors_[k] != XCB_CURSOR_NONE) return cursors_[k];
    return cursors_[0];
}

void Cursors::show(warpline_core::CursorKind kind) {
    const std::uint32_t value = cursor_for(kind);
    xcb_change_window_attributes(connection_->raw(), window_, XCB_CW_CURSOR, &value);
    // Without the flush the change could sit in the client's buffer.
    xcb_flush(connection_->raw());
}

} // namespace warpline_host_native::cursor
