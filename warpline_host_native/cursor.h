#pragma once

#include "warpline_core/input.h"
#include "warpline_host_native/present.h"

#include <array>
#include <memory>
#include <string_view>
#include <xcb/xcb_cursor.h>

namespace warpline_host_native::cursor {

// Cursor theme names for each kind, best first; a kind the theme lacks shows the arrow.
std::span<const std::string_view> names(warpline_core::CursorKind kind) noexcept;

// The theme's cursors, loaded once per window and freed with it.
class Cursors {
public:
    Cursors(std::shared_ptr<x11::Connection> connection, xcb_window_t window);
    ~Cursors();
    Cursors(const Cursors&) = delete;
    Cursors& operator=(const Cursors&) = delete;

    // Makes `kind` the window's cursor.
    void show(warpline_core::CursorKind kind);
    // The X cursor shown for `kind`; XCB_CURSOR_NONE when the theme has not even an arrow.
    xcb_cursor_t cursor_for(warpline_core::CursorKind kind) const noexcept;

private:
    std::shared_ptr<x11::Connection> connection_;
    xcb_window_t window_;
    xcb_cursor_context_t* context_{nullptr};
    std::array<xcb_cursor_t, 8> cursors_{};
};

} // namespace warpline_host_native::cursor
