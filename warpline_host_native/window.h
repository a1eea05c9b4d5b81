#pragma once
// The editor as a child window of the host's X11 window. It owns the pixel buffer, feeds the editor with
// ticks and raw input and shows each rendered frame. No thread of its own: the host's timer calls `tick`,
// which first drains the connection without blocking.

#include "warpline_core/geom.h"
#include "warpline_core/input.h"
#include "warpline_host_native/clipboard.h"
#include "warpline_host_native/cursor.h"
#include "warpline_host_native/present.h"
#include "warpline_host_native/translate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <xkbcommon/xkbcommon.h>

namespace warpline_host_native {

struct EditorWindowOptions {
    std::string title;
    float width{0}; // faceplate units
    float height{0};
    float zoom{1.0f};
    bool zoom_keys{false}; // digits 1 to 5 pick zoom steps
    bool hosted{true};     // keys the editor does not take are left to the host
};

// What the window draws and whom it tells about input: the editor view, or a stand-in.
class WindowClient {
public:
    virtual ~WindowClient() = default;
    // Physical pixels per faceplate unit; the frame size follows.
    virtual void set_scale(float scale) = 0;
    virtual std::pair<std::uint32_t, std::uint32_t> frame_size() const = 0;
    // Draws what changed into `frame` (bytes B, G, R, A premultiplied) and returns the rectangles drawn.
    virtual std::vector<warpline_core::IntRect> render(warpline_core::PixelSpan frame) = 0;
    virtual bool has_damage() = 0;
    virtual void tick(double now_ms) = 0;
    virtual void handle(const warpline_core::RawKind& input, double now_ms) = 0;
    virtual warpline_core::CursorKind cursor() const { return warpline_core::CursorKind::Arrow; }
    // True while a panel that edits text wants this key.
    virtual bool takes_text(const warpline_core::raw::KeyInput&) const { return false; }
    // A key press or release for the editor; false when it has no use for it, and the window passes it on
    // to the host's window.
    virtual bool key(const warpline_core::raw::KeyInput& key, double now_ms) {
        if (!takes_text(key)) return false;
        handle(key, now_ms);
        return true;
    }
    virtual bool panel_open() const { return false; }
    // The window takes the keyboard focus while this holds (a panel that answers keys is open) and gives
    // it back to the host's window the moment it stops.
    virtual bool wants_keyboard() const { return false; }
    // Ends any gesture in progress; the window is closing.
    virtual void cancel() {}
    virtual void set_clipboard(std::shared_ptr<clipboard::Clipboard>) {}
};

// Milliseconds since a process-wide monotonic origin taken on first use.
double now_ms() noexcept;

class EmbeddedWindow {
public:
    static constexpr double MIN_TICK_MS = 8.0;

    // `parent` is the host's X11 window id; `display` null means $DISPLAY.
    static Result<std::unique_ptr<EmbeddedWindow>> open(const EditorWindowOptions& options,
                                                        std::uint32_t parent,
                                                        std::shared_ptr<WindowClient> client,
                                                        const char* display = nullptr);
    ~EmbeddedWindow();
    EmbeddedWindow(const EmbeddedWindow&) = delete;
    EmbeddedWindow& operator=(const EmbeddedWindow&) = delete;

    void show();
    void hide();
    // Host timer: handles pending window events, ticks the editor at most once per MIN_TICK_MS and shows
    // the frame when something changed.
    void tick();
    void set_zoom(float zoom);

    float zoom() const noexcept { return zoom_; }
    xcb_window_t id() const noexcept { return window_; }
    std::pair<std::uint32_t, std::uint32_t> pixel_size() const noexcept { return {frame_w_, frame_h_}; }
    RedrawState redraw() const noexcept { return redraw_; }

private:
    struct Drag {
        xcb_window_t source{0};
        bool files{false};
        double x{0};
        double y{0};
    };
    struct Keyboard {
        xkb_context* context{nullptr};
        xkb_keymap* keymap{nullptr};
        xkb_state* state{nullptr};
        std::int32_t device{-1};
        std::uint8_t first_event{0}; // of the keyboard extension; 0 without it
        // Keys whose press the editor used: their releases stay with it too.
        std::vector<xcb_keycode_t> held;
    };

    EmbeddedWindow(std::shared_ptr<x11::Connection> connection, xcb_window_t window, xcb_window_t parent,
                   xcb_colormap_t colormap, std::shared_ptr<WindowClient> client,
                   const EditorWindowOptions& options);

    Status apply_scale();
    Status draw();
    void inner_tick();
    bool wants_draw();
    void on_x_event(const xcb_generic_event_t& e);
    void on_client_message(const xcb_client_message_event_t& m);
    void on_selection(const xcb_selection_notify_event_t& n);
    void on_event(const shell::Event& event);
    std::optional<shell::KeyChanged> key_event(const xcb_key_press_event_t& k, bool pressed);
    void on_key(const xcb_key_press_event_t& k, bool pressed);
    void forward_key(const xcb_key_press_event_t& k);
    void load_keymap();
    void on_keyboard_event(const xcb_generic_event_t& e);
    // Takes the keyboard focus when the editor starts wanting it (or is clicked while it does), and gives
    // it back once the editor no longer wants it.
    void follow_keyboard(bool pressed);
    void give_back_keyboard();
    void resize_window();
    void send_to(xcb_window_t to, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2,
                 std::uint32_t d3, std::uint32_t d4);

    std::shared_ptr<x11::Connection> connection_;
    xcb_window_t window_;
    xcb_window_t parent_;
    xcb_colormap_t colormap_;
    std::shared_ptr<WindowClient> client_;
    std::optional<Presenter> presenter_;
    std::unique_ptr<cursor::Cursors> cursors_;
    Keyboard keyboard_;
    Translator translator_;
    std::vector<std::uint8_t> frame_;
    std::uint32_t frame_w_{1};
    std::uint32_t frame_h_{1};
    float base_w_;
    float base_h_;
    float zoom_;
    bool zoom_keys_;
    bool hosted_;
    std::optional<double> last_tick_;
    RedrawState redraw_{RedrawState::Full};
    warpline_core::CursorKind cursor_{warpline_core::CursorKind::Arrow};
    bool busy_{false};
    bool focused_{false};
    bool wanted_keyboard_{false};
    bool holding_focus_{false};
    xcb_window_t focus_before_{XCB_NONE}; // where the focus goes back to
    Drag drag_;
};

} // namespace warpline_host_native
