/*
 * Opens an X connection, settles the pixel format and atoms on it, and copies frames to a window
 * over it. Connection::open must succeed first; each Presenter then shares ownership of that
 * connection, so it stays open until its last user is gone. Every present call tries the shared
 * segment and falls back to put-image requests, clipping damage before either path. Events read
 * while waiting for a particular one are queued on the connection and handed out later by poll.
 */
#include "warpline_host_native/present.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

namespace warpline_host_native {

namespace wc = warpline_core;

namespace x11 {

namespace {

// Walks the setup's list of roots, as xcb offers no lookup by number; null when the display string
// named a screen past the end.
const xcb_screen_t* screen_of(xcb_connection_t* c, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
        if (i == number) return it.data;
    return nullptr;
}

// Depth counts the meaningful bits, not the storage: a depth-24 pixel may take 24 or 32 bits. Only
// 32 bits in little-endian order match the frame's bytes, which are sent without conversion.
bool bits_per_pixel_32(xcb_connection_t* c, std::uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel == 32;
    return false;
}

// Prefers the root visual, then any depth-24 and finally depth-32 visual with the usual masks.
Visual find_visual(xcb_connection_t* c, const xcb_screen_t& screen) {
    Visual found;
    auto fits = [&](const xcb_visualtype_t& v, std::uint8_t depth) {
        return v._class == XCB_VISUAL_CLASS_TRUE_COLOR && v.red_mask == 0xff0000 && v.green_mask == 0xff00 &&
               v.blue_mask == 0xff && bits_per_pixel_32(c, depth);
    };
    // A want of 0 is the pass for the root visual alone; the 24 and 32 passes skip the root
    // visual, since it has already been tried. A root of depth 30, say, fails the mask test and
    // leaves the choice to the later passes.
    for (std::uint8_t want : {std::uint8_t{0}, std::uint8_t{24}, std::uint8_t{32}}) {
        for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d)) {
            if (want != 0 && d.data->depth != want) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                const bool root = v.data->visual_id == screen.root_visual;
                if ((want == 0) != root) continue;
                if (fits(*v.data, d.data->depth)) return {v.data->visual_id, d.data->depth};
            }
        }
    }
    // Still id 0, which open takes to mean that nothing fitted.
    return found;
}

} // namespace

Result<std::shared_ptr<Connection>> Connection::open(const char* display) {
    if (!display) {
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) return Error{"no X display: DISPLAY is not set"};
    }
    int number = 0;
    // A null display makes xcb read DISPLAY itself; number receives the screen part, 1 for ":0.1".
    xcb_connection_t* c = xcb_connect(display, &number);
    if (xcb_connection_has_error(c)) {
        // xcb returns a connection object even on failure, and it still has to be released.
        xcb_disconnect(c);
        const char* name = display ? display : std::getenv("DISPLAY");
        return Error{std::string("could not connect to the X display \"") + (name ? name : "") + "\""};
    }
    const xcb_screen_t* screen = screen_of(c, number);
    if (!screen) {
        xcb_disconnect(c);
        return Error{"the X display has no such screen"};
    }
    // From here the shared pointer owns c, so the early return below disconnects through the
    // destructor. The constructor is private, which rules out make_shared.
    std::shared_ptr<Connection> conn(new Connection(c, screen));
    conn->visual_ = find_visual(c, *screen);
    if (conn->visual_.id == 0) return Error{"the X display offers no 24-bit TrueColor visual"};

    struct Want {
        xcb_atom_t* slot;
        const char* name;
    };
    Atoms& a = conn->atoms_;
    const Want wants[] = {
        {&a.clipboard, "CLIPBOARD"},         {&a.utf8_string, "UTF8_STRING"},
        {&a.transfer, "WARPLINE_TRANSFER"},  {&a.net_wm_name, "_NET_WM_NAME"},
        {&a.xdnd_aware, "XdndAware"},        {&a.xdnd_enter, "XdndEnter"},
        {&a.xdnd_position, "XdndPosition"},  {&a.xdnd_status, "XdndStatus"},
        {&a.xdnd_leave, "XdndLeave"},        {&a.xdnd_drop, "XdndDrop"},
        {&a.xdnd_finished, "XdndFinished"},  {&a.xdnd_selection, "XdndSelection"},
        {&a.xdnd_type_list, "XdndTypeList"}, {&a.xdnd_action_copy, "XdndActionCopy"},
        {&a.uri_list, "text/uri-list"},
    };
    std::vector<xcb_intern_atom_cookie_t> cookies;
    // All requests go out before any reply is awaited, so the fifteen atoms cost about one round
    // trip instead of fifteen.
    for (const auto& w : wants)
        cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(w.name)), w.name));
    // Cookie i belongs to wants[i]. A failed reply leaves that atom at 0.
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (auto* reply = xcb_intern_atom_reply(c, cookies[i], nullptr)) {
            *wants[i].slot = reply->atom;
            std::free(reply);
        }
    }
    return conn;
}

Connection::~Connection() {
    xcb_disconnect(c_);
}

// Blocks for a full round trip on each call; gives XCB_ATOM_NONE if the request fails.
xcb_atom_t Connection::intern(const char* name) const {
    auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (auto* reply = xcb_intern_atom_reply(c_, cookie, nullptr)) {
        atom = reply->atom;
        std::free(reply);
    }
    return atom;
}

EventPtr Connection::poll() {
    if (!deferred_.empty()) {
        EventPtr e = std::move(deferred_.front());
        deferred_.pop_front();
        return e;
    }
    return EventPtr(xcb_poll_for_event(c_));
}

EventPtr Connection::wait_for(const std::function<bool(const xcb_generic_event_t&)>& match,
                              std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    // A fixed deadline, so a stream of unrelated events cannot stretch the wait.
    const auto end = clock::now() + timeout;
    // The request that provokes the awaited event may still be in the output buffer.
    xcb_flush(c_);
    for (;;) {
        // Empties xcb's own queue before sleeping: events already read from the socket would not
        // wake the poll below. Only newly read events are matched; those deferred earlier stay
        // queued.
        while (EventPtr e{xcb_poll_for_event(c_)}) {
            if (match(*e)) return e;
            deferred_.push_back(std::move(e));
        }
        // A broken connection delivers nothing more, so waiting out the timeout would be
        // pointless.
        if (xcb_connection_has_error(c_)) return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) return nullptr;
        // The result is not needed: after data, a signal or a timeout, the loop checks the queue
        // and the deadline again.
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left));
    }
}

} // namespace x11

Result<Presenter> Presenter::create(std::shared_ptr<x11::Connection> connection, xcb_window_t window,
                                    Transport transport) {
    xcb_connection_t* c = connection->raw();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t no_exposures = 0;
    // The checked form waits for the server's verdict, so a bad window is reported here and not as
    // a stray error event later.
    auto cookie = xcb_create_gc_checked(c, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    if (auto* error = xcb_request_check(c, cookie)) {
        std::free(error);
        return Error{"could not create a graphics context for the editor window"};
    }
    bool shm = false;
    // This shows only that the extension exists. Whether the server can reach our memory is found
    // out at the first attach, in ensure_shm.
    if (transport == Transport::Best) {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
        shm = ext && ext->present;
    }
    return Presenter(std::move(connection), window, gc, shm);
}

// The source is left with no connection, context or segment, so its destructor releases nothing
// that now belongs to this object.
Presenter::Presenter(Presenter&& o) noexcept
    : connection_(std::move(o.connection_)), window_(o.window_), gc_(std::exchange(o.gc_, 0)),
      shm_allowed_(o.shm_allowed_), shm_(std::exchange(o.shm_, Shm{})), staging_(std::move(o.staging_)) {}

Presenter::~Presenter() {
    release_shm();
    if (connection_ && gc_) xcb_free_gc(connection_->raw(), gc_);
}

// Drops both attachments, the server's and ours, then resets the size to 0 so that ensure_shm
// builds a new segment.
void Presenter::release_shm() noexcept {
    if (shm_.seg && connection_) xcb_shm_detach(connection_->raw(), shm_.seg);
    if (shm_.data) shmdt(shm_.data);
    shm_ = Shm{};
}

// A segment at least `size` bytes long; false (and put-image from then on) when the server cannot share one,
// as with a remote display.
bool Presenter::ensure_shm(std::size_t size) {
    if (!shm_allowed_) return false;
    // The segment only grows. One made for 800 × 600 (1,920,000 bytes) also serves 640 × 480
    // (1,228,800 bytes).
    if (shm_.size >= size) return true;
    // The server has finished with the old segment, because present ends each shared frame with a
    // round trip.
    release_shm();
    xcb_connection_t* c = connection_->raw();
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    // Clearing the flag makes the fallback last for the presenter's lifetime, so later frames do
    // not retry.
    if (id < 0) return shm_allowed_ = false;
    void* data = shmat(id, nullptr, 0);
    if (data == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return shm_allowed_ = false;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // The final 1 asks for a read-only attachment. The check matters because a server on another
    // machine does not know this id and answers with an error.
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 1));
    // Marked for removal now, so the segment goes away with the last detach even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(data);
        return shm_allowed_ = false;
    }
    shm_ = Shm{seg, id, static_cast<std::uint8_t*>(data), size};
    return true;
}

// The segment mirrors the whole frame with tightly packed rows, whatever stride the source has.
// With a width of 100, the pixel at x 10, y 2 lands at 2 × 400 + 40 = 840.
void Presenter::upload_shm(wc::PixelSpan frame, const wc::IntRect& r) {
    const std::size_t stride = std::size_t(frame.width) * 4;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::uint8_t* src =
            frame.data + std::size_t(y) * std::size_t(frame.stride) + std::size_t(r.x) * 4;
        std::uint8_t* dst = shm_.data + std::size_t(y) * stride + std::size_t(r.x) * 4;
        for (std::size_t i = 0; i < std::size_t(r.w) * 4; i += 4) {
            std::uint32_t px;
            std::memcpy(&px, src + i, 4);
            px |= 0xff000000u;
            std::memcpy(dst + i, &px, 4);
        }
    }
    // Names the full frame size as the image and r as the part to take, so source and window
    // positions are the same.
    xcb_shm_put_image(connection_->raw(), window_, gc_, static_cast<std::uint16_t>(frame.width),
                      static_cast<std::uint16_t>(frame.height), static_cast<std::uint16_t>(r.x),
                      static_cast<std::uint16_t>(r.y), static_cast<std::uint16_t>(r.w),
                      static_cast<std::uint16_t>(r.h), static_cast<std::int16_t>(r.x),
                      static_cast<std::int16_t>(r.y), connection_->visual().depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
                      0, shm_.seg, 0);
}

// Splits r into strips of whole rows that fit one request. With a limit of 65,535 units, 262,076
// bytes remain for pixels; at 800 pixels (3,200 bytes) a row that is 81 rows, so 600 rows take
// eight requests, the last with 33. r must not be empty, since its row size is a divisor.
void Presenter::upload(wc::PixelSpan frame, const wc::IntRect& r) {
    xcb_connection_t* c = connection_->raw();
    const std::size_t row_bytes = std::size_t(r.w) * 4;
    // Room for the request header; the maximum length is counted in four-byte units.
    const std::size_t max_bytes = std::size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
    // At least 1, or the loop below would never advance.
    const int rows_per_request = std::max(1, static_cast<int>(max_bytes / row_bytes));
    for (int y = r.y; y < r.y + r.h; y += rows_per_request) {
        const int rows = std::min(rows_per_request, r.y + r.h - y);
        // The buffer is kept between calls to save allocations; its size is also the payload
        // length sent.
        staging_.resize(row_bytes * std::size_t(rows));
        for (int k = 0; k < rows; ++k) {
            const std::uint8_t* src =
                frame.data + std::size_t(y + k) * std::size_t(frame.stride) + std::size_t(r.x) * 4;
            std::uint8_t* dst = staging_.data() + row_bytes * std::size_t(k);
            for (std::size_t i = 0; i < row_bytes; i += 4) {
                std::uint32_t px;
                std::memcpy(&px, src + i, 4);
                px |= 0xff000000u; // alpha is the high byte of a little-endian B, G, R, A pixel
                std::memcpy(dst + i, &px, 4);
            }
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(r.w),
                      static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(r.x),
                      static_cast<std::int16_t>(y), 0, connection_->visual().depth,
                      static_cast<std::uint32_t>(staging_.size()), staging_.data());
    }
}

Status Presenter::present(wc::PixelSpan frame, std::span<const wc::IntRect> damage, RedrawState redraw) {
    if (!frame.data || frame.width <= 0 || frame.height <= 0) return warpline_model::Ok{};
    const wc::IntRect whole{0, 0, frame.width, frame.height};
    // Asked for on every frame, since the frame may have grown. A failure here still shows this
    // frame, through upload.
    const bool shared = ensure_shm(std::size_t(frame.width) * std::size_t(frame.height) * 4);
    auto send = [&](const wc::IntRect& r) { shared ? upload_shm(frame, r) : upload(frame, r); };
    // The window's old content cannot be relied on, so the damage list is ignored.
    if (redraw != RedrawState::Clean) {
        send(whole);
    } else {
        for (const auto& d : damage) {
            // Clipping keeps the copies inside the frame's memory: in a frame 100 wide, damage at
            // x 90 and 20 wide shrinks to 10. Empty results are dropped, as upload divides by the
            // row size.
            const wc::IntRect r = d.intersect(whole);
            if (!r.empty()) send(r);
        }
    }
    // The focus query serves only as a round trip: its reply comes after the server has handled
    // the earlier uploads, and waiting for it also flushes them.
    if (shared) {
        // The server reads the segment asynchronously; the next frame may write into it only afterwards.
        std::free(
            xcb_get_input_focus_reply(connection_->raw(), xcb_get_input_focus(connection_->raw()), nullptr));
    } else {
        xcb_flush(connection_->raw());
    }
    // The uploads are unchecked, so a lost connection is the one failure reported here.
    if (xcb_connection_has_error(connection_->raw())) return Error{"the X connection was lost"};
    return warpline_model::Ok{};
}

} // namespace warpline_host_native
