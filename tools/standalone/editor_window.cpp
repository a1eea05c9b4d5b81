/*
 * Puts the plug-in's editor into a top-level X11 window and keeps the two the same size. Opening
 * asks the editor for its size first, creates a window of that size, makes it the editor's parent
 * and then registers it with the host. From then on sizes travel both ways: the plug-in's requests
 * reach the window through `resize`, and the window manager's changes come back through
 * `handle_events` and are snapped by the editor. The editor's size, the size last asked for and
 * the size last seen are kept apart so that the two sides do not chase each other. Closing is a
 * flag that stays set, and the main loop learns of it from `handle_events`.
 */
#include "tools/standalone/editor_window.h"

#include "warpline_clap/state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace polygorwick {

namespace x11 = warpline_host_native::x11;

namespace {

// The keysym of the lower-case letter, which the key map lists in a key's first, unshifted column.
constexpr std::uint32_t KEYSYM_Q = 0x71;
constexpr std::uint16_t CONTROL_MASK = XCB_MOD_MASK_CONTROL;
// WM_NORMAL_HINTS: flags, then the fields in their order; the program sets the smallest and largest size
// and the ratio of width to height.
constexpr std::uint32_t P_MIN_SIZE = 1u << 4, P_MAX_SIZE = 1u << 5, P_ASPECT = 1u << 7;
// The property is a fixed record of 18 32-bit values, sent whole even when few flags are set.
constexpr std::size_t HINT_FIELDS = 18;

// Waits for a reply, not just a flush: the server handles one connection's requests in order, so
// once this answer arrives everything sent before it has been carried out.
void sync(xcb_connection_t* c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Little-endian whatever the machine. The caller makes sure that four bytes exist from `at` on.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

} // namespace

// Falls back to the product name for a state that is too short, foreign or older than version 3.
// The length test comes first because the reads behind it are unchecked.
std::string window_title(std::span<const std::uint8_t> state) {
    const std::string product = "PolyGorwick";
    // The UI texts follow the magic, version, count, the parameter entries and the zoom.
    if (state.size() < 12 || std::memcmp(state.data(), "WRPL", 4) != 0 || read_u32(state, 4) < 3)
        return product;
    // The 16 are four 4-byte fields: magic, version, count and zoom. Each entry takes 8 more, so
    // three entries put the texts at 16 + 24 = 40. The sum is 64-bit because a damaged count such
    // as 0x20000000 would wrap to 16 in 32 bits and pass the size check.
    const std::uint64_t offset = 16 + 8 * std::uint64_t(read_u32(state, 8));
    const auto ui = offset <= state.size() ? warpline_clap::state::decode_ui(state, offset) : std::nullopt;
    if (!ui) return product;
    std::string name;
    bool modified = false;
    for (const auto& [key, value] : *ui) {
        if (key == "preset.name") name = value;
        if (key == "preset.modified") modified = value == "1";
    }
    // Added after the loop because the two keys may come in either order.
    const std::string star = modified ? "*" : "";
    return name.empty() ? product + star : name + star + " — " + product;
}

Result<std::unique_ptr<EditorWindow>> EditorWindow::open(PluginHost& host, const std::string& title) {
    const auto* gui = host.extension<clap_plugin_gui>(CLAP_EXT_GUI);
    if (!gui) return Error{"the plug-in has no editor"};
    if (!gui->is_api_supported(host.plugin(), CLAP_WINDOW_API_X11, false))
        return Error{"the plug-in's editor cannot live in an X11 window"};
    auto connection = x11::Connection::open();
    if (!connection) return Error{connection.error() + " (--headless plays without the editor)"};
    // From here on the destructor cleans up, also when `create` fails halfway.
    std::unique_ptr<EditorWindow> w(new EditorWindow(host, *gui, std::move(connection).value()));
    if (auto made = w->create(title); !made) return Error{made.error()};
    // Registered last, so the host is not handed a window whose editor is still missing.
    host.set_window(w.get());
    return w;
}

Status EditorWindow::create(const std::string& title) {
    const clap_plugin* plugin = host_.plugin();
    if (!gui_.create(plugin, CLAP_WINDOW_API_X11, false))
        return Error{"the plug-in did not create its editor"};
    // Set before the next step that can fail, so that the destructor destroys the editor on those
    // paths too.
    gui_created_ = true;
    if (!gui_.get_size(plugin, &width_, &height_) || width_ == 0 || height_ == 0)
        return Error{"the plug-in's editor has no size"};
    resizable_ = gui_.can_resize(plugin);

    xcb_connection_t* c = connection_->raw();
    const xcb_screen_t& screen = connection_->screen();
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {screen.black_pixel,
                                    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen.root, 0, 0, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen.root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    atoms_ = {connection_->intern("WM_PROTOCOLS"), connection_->intern("WM_DELETE_WINDOW"),
              connection_->intern("_NET_WM_PID")};
    // Announcing this protocol makes the window manager send a message on close, which
    // `handle_events` turns into a quit, instead of cutting the connection.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms_.protocols, XCB_ATOM_ATOM, 32, 1,
                        &atoms_.delete_window);
    // Two strings, instance and class, each ended by a NUL. `sizeof` counts both terminators, 24
    // bytes in all, where a string length would stop after the first name.
    static constexpr char WM_CLASS[] = "polygorwick\0PolyGorwick";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof WM_CLASS, WM_CLASS);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms_.net_wm_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    set_title(title);
    set_size_hints();

    // Keycodes that give "q", for Ctrl+Q.
    const xcb_setup_t* setup = xcb_get_setup(c);
    // X keycodes run from 8 to 255 at most, so the count is no more than 248 and fits the byte.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    if (auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count),
                                                   nullptr)) {
        // The map is one flat array with `keysyms_per_keycode` columns per key. With a lowest
        // keycode of 8, a match at k = 16 stores keycode 24. Without a reply the list stays empty
        // and Ctrl+Q does nothing.
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int k = 0; k < count; ++k)
            if (map->keysyms_per_keycode > 0 && syms[k * map->keysyms_per_keycode] == KEYSYM_Q)
                quit_keys_.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + k));
        std::free(map);
    }

    // The window must exist on the server before the plug-in hears its id, since an editor with
    // its own X connection could otherwise name it too early.
    sync(c);
    clap_window parent{};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = window_;
    if (!gui_.set_parent(plugin, &parent))
        return Error{"the plug-in could not open its editor (details above)"};
    xcb_map_window(c, window_);
    sync(c);
    gui_.show(plugin);
    // The window was created at this size, which counts as the first request when `on_resized`
    // compares.
    asked_width_ = width_;
    asked_height_ = height_;
    return Ok{};
}

EditorWindow::~EditorWindow() {
    // The host forgets the window first, so a request the plug-in makes while its editor goes down
    // does not reach an object being destroyed.
    host_.set_window(nullptr);
    if (gui_created_) gui_.destroy(host_.plugin());
    // Zero when creation never got this far or when the server already reported the window
    // destroyed.
    if (window_) {
        xcb_destroy_window(connection_->raw(), window_);
        sync(connection_->raw());
    }
}

int EditorWindow::fd() const noexcept {
    return xcb_get_file_descriptor(connection_->raw());
}

// Window managers that know _NET_WM_NAME prefer it; it is UTF-8, which the dash in the title and
// accented preset names need.
void EditorWindow::set_title(const std::string& title) {
    title_ = title;
    xcb_connection_t* c = connection_->raw();
    const auto n = static_cast<std::uint32_t>(title.size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, n,
                        title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atoms().net_wm_name,
                        connection_->atoms().utf8_string, 8, n, title.data());
    xcb_flush(c);
}

void EditorWindow::set_size_hints() {
    const clap_plugin* plugin = host_.plugin();
    // Equal smallest and largest sizes are how a window tells the manager that it cannot be
    // resized.
    std::uint32_t min_w = width_, min_h = height_, max_w = width_, max_h = height_;
    clap_gui_resize_hints hints{};
    if (resizable_) {
        // The smallest and largest sizes the editor snaps to.
        min_w = min_h = 1;
        max_w = max_h = 32767;
        gui_.adjust_size(plugin, &min_w, &min_h);
        gui_.adjust_size(plugin, &max_w, &max_h);
        if (!gui_.get_resize_hints(plugin, &hints)) hints = {};
    }
    std::uint32_t h[HINT_FIELDS]{};
    h[0] = P_MIN_SIZE | P_MAX_SIZE;
    h[5] = min_w, h[6] = min_h, h[7] = max_w, h[8] = max_h;
    if (hints.preserve_aspect_ratio && hints.aspect_ratio_width > 0 && hints.aspect_ratio_height > 0) {
        h[0] |= P_ASPECT;
        // The smallest and largest ratio are the same, which pins the shape instead of giving a
        // range.
        h[11] = h[13] = hints.aspect_ratio_width;
        h[12] = h[14] = hints.aspect_ratio_height;
    }
    xcb_change_property(connection_->raw(), XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, HINT_FIELDS, h);
}

void EditorWindow::hints_changed() {
    if (closing_) return;
    resizable_ = gui_.can_resize(host_.plugin());
    set_size_hints();
    xcb_flush(connection_->raw());
}

void EditorWindow::configure(std::uint32_t width, std::uint32_t height) {
    // Noted before the request goes out, for `on_resized` to compare with the size the window
    // manager really gives.
    asked_width_ = width;
    asked_height_ = height;
    const std::uint32_t size[] = {width, height};
    xcb_configure_window(connection_->raw(), window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         size);
    xcb_flush(connection_->raw());
}

bool EditorWindow::resize(std::uint32_t width, std::uint32_t height) {
    if (closing_) return false;
    // The plug-in resizes its editor itself once this returns.
    width_ = width;
    height_ = height;
    configure(width, height);
    return true;
}

bool EditorWindow::show(bool visible) {
    if (closing_) return false;
    if (visible)
        xcb_map_window(connection_->raw(), window_);
    else
        xcb_unmap_window(connection_->raw(), window_);
    xcb_flush(connection_->raw());
    return true;
}

void EditorWindow::on_resized(std::uint32_t width, std::uint32_t height) {
    if (!resizable_ || width == 0 || height == 0) return;
    std::uint32_t w = width, h = height;
    // When the editor refuses to adjust or to take the size, the stored size stays and the window
    // is left as it is.
    if (!gui_.adjust_size(host_.plugin(), &w, &h)) return;
    if (w != width_ || h != height_) {
        if (!gui_.set_size(host_.plugin(), w, h)) return;
        width_ = w;
        height_ = h;
    }
    // The window follows the step it snapped to, but a window manager that answered that very request
    // with another size is not asked again.
    const bool asked = w == asked_width_ && h == asked_height_;
    // Suppose 842x448 was asked for and seen, and a drag to 850x448 snaps back to it: the window
    // was there, so it is asked for again. If the manager answers with 850x448 once more, the last
    // size seen is no longer the one asked for, and the exchange ends.
    const bool was_there = seen_width_ == asked_width_ && seen_height_ == asked_height_;
    seen_width_ = width;
    seen_height_ = height;
    if ((w != width || h != height) && !(asked && !was_there)) configure(w, h);
}

bool EditorWindow::is_quit_key(const xcb_key_press_event_t& key) const noexcept {
    // Tests the Control bit alone, so Shift, Caps Lock or Num Lock held as well make no
    // difference.
    return (key.state & CONTROL_MASK) &&
           std::find(quit_keys_.begin(), quit_keys_.end(), key.detail) != quit_keys_.end();
}

bool EditorWindow::handle_events() {
    if (closing_) return false;
    while (auto e = connection_->poll()) {
        // The top bit marks events another client sent. Close messages from the window manager
        // carry it, so a client message may arrive as 161 and has to be read as 33.
        switch (e->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto& n = reinterpret_cast<const xcb_configure_notify_event_t&>(*e);
            if (n.window == window_) on_resized(n.width, n.height);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(*e);
            if (m.type == atoms_.protocols && m.data.data32[0] == atoms_.delete_window) closing_ = true;
            break;
        }
        case XCB_KEY_PRESS:
            if (is_quit_key(reinterpret_cast<const xcb_key_press_event_t&>(*e))) closing_ = true;
            break;
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<const xcb_destroy_notify_event_t&>(*e).window == window_) {
                // Keeps the destructor from destroying the same window a second time.
                window_ = 0;
                closing_ = true;
            }
            break;
        default:
            break;
        }
    }
    // A lost connection need not leave an event behind, so it is asked about separately.
    if (xcb_connection_has_error(connection_->raw())) closing_ = true;
    return !closing_;
}

} // namespace polygorwick
