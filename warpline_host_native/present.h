#pragma once
// The plug-in's own X connection and the presenter that shows the editor's frame in the child window.

#include "warpline_core/geom.h"
#include "warpline_model/result.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace warpline_host_native {

using warpline_model::Error;
using warpline_model::Result;
using warpline_model::Status;

enum class RedrawState : std::uint8_t { Clean = 0, Damaged = 1, Full = 2 };

namespace x11 {

struct EventFree {
    void operator()(xcb_generic_event_t* e) const noexcept { std::free(e); }
};
using EventPtr = std::unique_ptr<xcb_generic_event_t, EventFree>;

struct Atoms {
    xcb_atom_t clipboard{0};
    xcb_atom_t utf8_string{0};
    xcb_atom_t string{XCB_ATOM_STRING};
    xcb_atom_t transfer{0}; // our property that selections are converted into
    xcb_atom_t net_wm_name{0};
    xcb_atom_t xdnd_aware{0};
    xcb_atom_t xdnd_enter{0};
    xcb_atom_t xdnd_position{0};
    xcb_atom_t xdnd_status{0};
    xcb_atom_t xdnd_leave{0};
    xcb_atom_t xdnd_drop{0};
    xcb_atom_t xdnd_finished{0};
    xcb_atom_t xdnd_selection{0};
    xcb_atom_t xdnd_type_list{0};
    xcb_atom_t xdnd_action_copy{0};
    xcb_atom_t uri_list{0};
};

// A 32-bit-per-pixel TrueColor visual whose bytes are B, G, R, X in memory, as our frames are.
struct Visual {
    xcb_visualid_t id{0};
    std::uint8_t depth{0};
};

class Connection {
public:
    // `display` null means $DISPLAY.
    static Result<std::shared_ptr<Connection>> open(const char* display = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* raw() const noexcept { return c_; }
    const xcb_screen_t& screen() const noexcept { return *screen_; }
    const Atoms& atoms() const noexcept { return atoms_; }
    const Visual& visual() const noexcept { return visual_; }
    xcb_atom_t intern(const char* name) const;

    // Events put aside while waiting for a particular reply come back first, in their order.
    EventPtr poll();
    // Waits up to `timeout` for an event that `match` accepts, keeping all others for `poll`.
    EventPtr wait_for(const std::function<bool(const xcb_generic_event_t&)>& match,
                      std::chrono::milliseconds timeout);

private:
    Connection(xcb_connection_t* c, const xcb_screen_t* screen) noexcept : c_(c), screen_(screen) {}

    xcb_connection_t* c_;
    const xcb_screen_t* screen_;
    Atoms atoms_;
    Visual visual_;
    std::deque<EventPtr> deferred_;
};

} // namespace x11

// Uploads frames (bytes B, G, R, A premultiplied, rows top to bottom, stride width × 4) to a window through
// shared memory when the server offers it, else with put-image requests. Alpha is forced to 255 on the way,
// so a translucent frame still shows opaque colour.
class Presenter {
public:
    enum class Transport : std::uint8_t { Best, PutImage };

    static Result<Presenter> create(std::shared_ptr<x11::Connection> connection, xcb_window_t window,
                                    Transport transport = Transport::Best);
    Presenter(Presenter&&) noexcept;
    Presenter& operator=(Presenter&&) = delete;
    ~Presenter();

    // Sends the damaged rectangles when the window holds the previous frame (`Clean`), else the whole frame;
    // either way the window ends up showing exactly `frame`.
    Status present(warpline_core::PixelSpan frame, std::span<const warpline_core::IntRect> damage,
                   RedrawState redraw);
    bool uses_shared_memory() const noexcept { return shm_allowed_; }

private:
    struct Shm {
        std::uint32_t seg{0};
        int id{-1};
        std::uint8_t* data{nullptr};
        std::size_t size{0};
    };

    Presenter(std::shared_ptr<x11::Connection> connection, xcb_window_t window, xcb_gcontext_t gc,
              bool shm) noexcept
        : connection_(std::move(connection)), window_(window), gc_(gc), shm_allowed_(shm) {}
    void upload(warpline_core::PixelSpan frame, const warpline_core::IntRect& r);
    bool ensure_shm(std::size_t size);
    void release_shm() noexcept;
    void upload_shm(warpline_core::PixelSpan frame, const warpline_core::IntRect& r);

    std::shared_ptr<x11::Connection> connection_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;
    bool shm_allowed_;
    Shm shm_;
    std::vector<std::uint8_t> staging_;
};

} // namespace warpline_host_native
