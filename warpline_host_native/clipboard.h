#pragma once

#include "warpline/editor.h"
#include "warpline_host_native/present.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace warpline_host_native::clipboard {

using Clipboard = warpline::Clipboard;

// The CLIPBOARD selection, read through the editor window's connection. Blocks the calling (main) thread
// for at most `TIMEOUT` per read.
class System final : public Clipboard {
public:
    static constexpr std::chrono::milliseconds TIMEOUT{100};

    System(std::weak_ptr<x11::Connection> connection, xcb_window_t requestor) noexcept
        : connection_(std::move(connection)), requestor_(requestor) {}
    std::optional<std::string> text() override;

private:
    std::optional<std::string> convert(x11::Connection& c, xcb_atom_t target,
                                       std::chrono::steady_clock::time_point end);

    std::weak_ptr<x11::Connection> connection_;
    xcb_window_t requestor_;
};

// Reads a property that a selection owner wrote, then deletes it.
std::optional<std::string> take_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property);

} // namespace warpline_host_native::clipboard
