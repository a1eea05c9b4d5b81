#pragma once
// The program's top-level X11 window with the plug-in's editor embedded in it through clap.gui: the window
// manager's resizing snaps to the editor's zoom steps, the plug-in's own resize requests resize the
// window, and closing the window (or Ctrl+Q in it) asks the program to quit.

#include "tools/standalone/plugin_host.h"
#include "warpline_host_native/present.h"

#include <clap/ext/gui.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace polygorwick {

class EditorWindow final : public WindowRequests {
public:
    static constexpr const char* CLASS = "polygorwick";

    // [main-thread] Opens the window on $DISPLAY and the editor inside it.
    static Result<std::unique_ptr<EditorWindow>> open(PluginHost& host, const std::string& title);
    // Closes the editor first, then the window.
    ~EditorWindow() override;
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // The X connection's descriptor, for the main loop's poll.
    int fd() const noexcept;
    // Handles everything the X server sent. False once the window was closed or the server went away.
    bool handle_events();
    bool open() const noexcept { return !closing_; }
    void set_title(const std::string& title);
    const std::string& title() const noexcept { return title_; }
    xcb_window_t id() const noexcept { return window_; }

    bool resize(std::uint32_t width, std::uint32_t height) override;
    bool show(bool visible) override;
    void closed() override { closing_ = true; }
    void hints_changed() override;

private:
    struct Atoms {
        xcb_atom_t protocols{0};
        xcb_atom_t delete_window{0};
        xcb_atom_t net_wm_pid{0};
    };

    EditorWindow(PluginHost& host, const clap_plugin_gui& gui,
                 std::shared_ptr<warpline_host_native::x11::Connection> c)
        : host_(host), gui_(gui), connection_(std::move(c)) {}
    Status create(const std::string& title);
    void set_size_hints();
    void configure(std::uint32_t width, std::uint32_t height);
    void on_resized(std::uint32_t width, std::uint32_t height);
    bool is_quit_key(const xcb_key_press_event_t& key) const noexcept;

    PluginHost& host_;
    const clap_plugin_gui& gui_;
    std::shared_ptr<warpline_host_native::x11::Connection> connection_;
    Atoms atoms_;
    xcb_window_t window_{0};
    bool gui_created_{false};
    bool resizable_{false};
    bool closing_{false};
    std::uint32_t width_{0}; // the editor's size
    std::uint32_t height_{0};
    std::uint32_t asked_width_{0}; // the size last asked of the window manager
    std::uint32_t asked_height_{0};
    std::uint32_t seen_width_{0}; // the size the window had last
    std::uint32_t seen_height_{0};
    std::vector<xcb_keycode_t> quit_keys_;
    std::string title_;
};

// "Eerie Muffin* — PolyGorwick": the preset name the state carries, a star while it was edited since it
// was loaded or saved; "PolyGorwick" alone when the state names no preset or cannot be read.
std::string window_title(std::span<const std::uint8_t> state);

} // namespace polygorwick
