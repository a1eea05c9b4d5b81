/*
 * Runs an editor as a child of a host's X11 window. The host calls tick, which drains the X
 * events, advances the client, settles the keyboard focus and draws if anything changed. Pointer,
 * wheel, drop and focus events pass through the translator to the client; keys take their own path
 * and go on to the host when unused. The zoom ties the window size, the translator, the client and
 * the frame buffer together, so a change must update them all. The busy_ flag keeps tick and
 * set_zoom from running inside each other.
 */
#include "warpline_host_native/window.h"

#include "warpline_host_native/zoom.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <xkbcommon/xkbcommon-x11.h>

// The keyboard extension's header names a member "explicit", which C++ reserves for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace warpline_host_native {

namespace wc = warpline_core;

// Milliseconds since the first call, from a clock that does not jump when the system time is
// changed. The origin is initialised before the second reading, so the result is not negative.
double now_ms() noexcept {
    using clock = std::chrono::steady_clock;
    static const clock::time_point origin = clock::now();
    return std::chrono::duration<double, std::milli>(clock::now() - origin).count();
}

namespace {

// Client messages, selection replies and keyboard extension events are not covered by this mask.
// The first two arrive without being selected, and open selects the last separately.
constexpr std::uint32_t EVENTS = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                 XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                 XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                                 XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                 XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

constexpr std::uint32_t XDND_VERSION = 5;

// Linux shortcuts are made with Control, so it is the editor's command key too; Super stays one as well.
wc::Modifiers modifiers(std::uint16_t state) {
    // Control sets two flags, its own and the command flag. A state of 0x05, Shift and Control,
    // gives true, false, true, true.
    return {(state & XCB_MOD_MASK_SHIFT) != 0, (state & XCB_MOD_MASK_1) != 0,
            (state & XCB_MOD_MASK_CONTROL) != 0, (state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4)) != 0};
}

// Multiplies in double and rounds halves up: 842 at 1.25 is 1052.5 and becomes 1053. The lower
// limit matters because X refuses a window with a zero side; the upper one keeps the result within
// the 16-bit sizes of the protocol.
std::uint32_t pixels(float base, float zoom) {
    const long v = std::lround(double(base) * double(zoom));
    return static_cast<std::uint32_t>(std::clamp(v, 1L, 32767L));
}

// Keys that have a W3C name rather than a character.
const char* key_name(xkb_keysym_t sym) {
    // Left and right variants, and keypad keys in their navigation role, share one name, so the
    // editor need not tell them apart.
    switch (sym) {
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
        return "Enter";
    case XKB_KEY_Escape:
        return "Escape";
    case XKB_KEY_BackSpace:
        return "Backspace";
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete:
        return "Delete";
    case XKB_KEY_Tab:
    // Shift with Tab produces this keysym, so without it going backwards through fields would have
    // no name.
    case XKB_KEY_ISO_Left_Tab:
        return "Tab";
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up:
        return "ArrowUp";
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down:
        return "ArrowDown";
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left:
        return "ArrowLeft";
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right:
        return "ArrowRight";
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home:
        return "Home";
    case XKB_KEY_End:
    case XKB_KEY_KP_End:
        return "End";
    case XKB_KEY_Page_Up:
    case XKB_KEY_KP_Page_Up:
        return "PageUp";
    case XKB_KEY_Page_Down:
    case XKB_KEY_KP_Page_Down:
        return "PageDown";
    case XKB_KEY_Insert:
        return "Insert";
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
        return "Shift";
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
        return "Control";
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
        return "Alt";
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
        return "Meta";
    case XKB_KEY_Caps_Lock:
        return "CapsLock";
    case XKB_KEY_ISO_Level3_Shift:
    case XKB_KEY_Mode_switch:
        return "AltGraph";
    case XKB_KEY_Num_Lock:
        return "NumLock";
    default:
        break;
    }
    // The function keys have consecutive keysyms, so the distance from F1 is the table index: F5
    // gives 4 and F35 gives 34.
    if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F35) {
        static const char* const f[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",
                                        "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18",
                                        "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27",
                                        "F28", "F29", "F30", "F31", "F32", "F33", "F34", "F35"};
        return f[sym - XKB_KEY_F1];
    }
    // Null sends key_event on to look for a character instead.
    return nullptr;
}

// A round trip, so that the server has carried out every request when the host looks next.
void sync(xcb_connection_t* c) {
    // The reply is not used beyond waiting for it. On a lost connection it is null, which free
    // accepts.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

Result<std::unique_ptr<EmbeddedWindow>> EmbeddedWindow::open(const EditorWindowOptions& options,
                                                             std::uint32_t parent,
                                                             std::shared_ptr<WindowClient> client,
                                                             const char* display) {
    if (parent == 0) return Error{"host window has no usable handle"};
    if (!client) return Error{"the editor window has nothing to show"};
    auto opened = x11::Connection::open(display);
    if (!opened) return Error{opened.error()};
    // Shared, because the presenter, the cursors and the clipboard use the same connection as the
    // window.
    std::shared_ptr<x11::Connection> conn = std::move(opened).value();
    xcb_connection_t* c = conn->raw();

    const xcb_colormap_t colormap = xcb_generate_id(c);
    // The chosen visual may differ from the parent's. X then demands a matching colormap and an
    // explicit border pixel, or creating the window fails.
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, conn->screen().root, conn->visual().id);
    const xcb_window_t window = xcb_generate_id(c);
    // The values must follow the order of the mask bits: background, border, events, colormap.
    const std::uint32_t values[] = {0, 0, EVENTS, colormap};
    auto cookie = xcb_create_window_checked(
        c, conn->visual().depth, window, parent, 0, 0,
        static_cast<std::uint16_t>(pixels(options.width, options.zoom)),
        static_cast<std::uint16_t>(pixels(options.height, options.zoom)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        conn->visual().id, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
        values);
    // The checked request waits for the server's verdict, so a bad parent handle is reported here
    // instead of turning up later as a stray event. The colormap has no owner yet and is freed by
    // hand.
    if (auto* error = xcb_request_check(c, cookie)) {
        const bool bad_parent = error->error_code == XCB_WINDOW;
        std::free(error);
        xcb_free_colormap(c, colormap);
        return Error{bad_parent ? "the host's parent window does not exist"
                                : "could not create the editor window"};
    }
    // From here on the object owns the window and the colormap, so each early return below
    // releases them through the destructor.
    std::unique_ptr<EmbeddedWindow> w(
        new EmbeddedWindow(conn, window, parent, colormap, std::move(client), options));

    auto presenter = Presenter::create(conn, window);
    if (!presenter) return Error{presenter.error()};
    w->presenter_.emplace(std::move(presenter).value());
    w->cursors_ = std::make_unique<cursor::Cursors>(conn, window);

    // The title is written twice: as the old plain string property, and as the UTF-8 one that
    // newer programs read first.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(options.title.size()), options.title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, conn->atoms().net_wm_name,
                        conn->atoms().utf8_string, 8, static_cast<std::uint32_t>(options.title.size()),
                        options.title.data());
    // Drag sources look for this property before they send any drag messages to a window.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, conn->atoms().xdnd_aware, XCB_ATOM_ATOM, 32, 1,
                        &XDND_VERSION);

    Keyboard& kb = w->keyboard_;
    std::uint8_t first_event = 0;
    // If the extension is missing, the keyboard has no state and key_event returns nothing. Keys
    // are then not offered to the editor, and in a hosted window they go to the host.
    if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &first_event,
                                    nullptr)) {
        kb.device = xkb_x11_get_core_keyboard_device_id(c);
        kb.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (kb.device >= 0) {
            kb.first_event = first_event;
            // A layout switch that replaces the keymap arrives as one of these.
            constexpr std::uint16_t notify =
                XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
            constexpr std::uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                            XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                            XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
            // The same sets are passed as both the events affected and the events wanted, which
            // selects them in full and needs no detail record.
            xcb_xkb_select_events(c, static_cast<xcb_xkb_device_spec_t>(kb.device), notify, 0, notify, parts,
                                  parts, nullptr);
        }
        w->load_keymap();
    }

    w->client_->set_clipboard(std::make_shared<clipboard::System>(conn, window));
    // Must come before the first draw, because it allocates the frame and marks it for a full
    // upload.
    if (auto status = w->apply_scale(); !status) return Error{status.error()};
    xcb_map_window(c, window);
    if (auto status = w->draw(); !status) return Error{status.error()};
    // Some hosts never call show, and expect the child on screen when set_parent returns.
    sync(c);
    // Errors on the connection stick, so one check after the round trip also covers the unchecked
    // requests above.
    if (xcb_connection_has_error(c)) return Error{"the X connection was lost"};
    return w;
}

// Takes over the window and colormap ids, which the destructor releases. The zoom is snapped to a
// supported step, while presenter_ and cursors_ stay empty until open fills them.
EmbeddedWindow::EmbeddedWindow(std::shared_ptr<x11::Connection> connection, xcb_window_t window,
                               xcb_window_t parent, xcb_colormap_t colormap,
                               std::shared_ptr<WindowClient> client, const EditorWindowOptions& options)
    : connection_(std::move(connection)), window_(window), parent_(parent), colormap_(colormap),
      client_(std::move(client)), base_w_(options.width), base_h_(options.height),
      zoom_(zoom::nearest_zoom(options.zoom)), zoom_keys_(options.zoom_keys), hosted_(options.hosted) {}

EmbeddedWindow::~EmbeddedWindow() {
    // Skipped while tick or set_zoom is running, because the client may then be in the middle of a
    // call.
    if (client_ && !busy_) client_->cancel();
    // Null tells the client that the window is closing, while the connection behind the clipboard
    // still exists.
    if (client_) client_->set_clipboard(nullptr);
    // The focus is returned while the window still exists; once it is destroyed the server would
    // choose a new owner itself.
    if (holding_focus_) give_back_keyboard();
    // The presenter and cursors were made for this window, so they go before it is destroyed.
    presenter_.reset();
    cursors_.reset();
    if (keyboard_.state) xkb_state_unref(keyboard_.state);
    if (keyboard_.keymap) xkb_keymap_unref(keyboard_.keymap);
    if (keyboard_.context) xkb_context_unref(keyboard_.context);
    xcb_connection_t* c = connection_->raw();
    xcb_destroy_window(c, window_);
    xcb_free_colormap(c, colormap_);
    // Waits until the server has removed the window, so the host can take down its parent as soon
    // as this returns.
    sync(c);
}

void EmbeddedWindow::show() {
    xcb_map_window(connection_->raw(), window_);
    sync(connection_->raw());
}

void EmbeddedWindow::hide() {
    xcb_unmap_window(connection_->raw(), window_);
    sync(connection_->raw());
}

Status EmbeddedWindow::apply_scale() {
    // Pointer positions are divided by the zoom: at 1.5, pixel 300 reaches the editor as 200.
    translator_.set_scale(double(zoom_), 1.0);
    client_->set_scale(zoom_);
    const auto [w, h] = client_->frame_size();
    // A frame without area is treated as a programming error and stops the program.
    if (w == 0 || h == 0) wc::stop("non-empty editor");
    frame_w_ = w;
    frame_h_ = h;
    // The cast makes the product 64-bit on common platforms before it can overflow. The buffer
    // starts at zero, and since earlier content no longer fits it, the whole frame has to be
    // uploaded.
    frame_.assign(std::size_t(w) * h * 4, 0);
    redraw_ = RedrawState::Full;
    return warpline_model::Ok{};
}

Status EmbeddedWindow::draw() {
    // The last field is the length of a row in bytes, four per pixel with no padding.
    const wc::PixelSpan span{frame_.data(), static_cast<int>(frame_w_), static_cast<int>(frame_h_),
                             static_cast<int>(frame_w_) * 4};
    const std::vector<wc::IntRect> damage = client_->render(span);
    auto status = presenter_->present(span, damage, redraw_);
    // Cleared only after a successful upload.
    if (status) redraw_ = RedrawState::Clean;
    return status;
}

bool EmbeddedWindow::wants_draw() {
    // Two separate reasons to draw: the window lost content or got a new frame, or the client has
    // changes of its own.
    return redraw_ != RedrawState::Clean || client_->has_damage();
}

void EmbeddedWindow::inner_tick() {
    const double now = now_ms();
    // Limits how often the client advances, however fast the host ticks. A skipped call leaves
    // last_tick_ alone, so short intervals add up until one passes; the first call has no earlier
    // time and goes through.
    if (last_tick_ && now - *last_tick_ < MIN_TICK_MS) return;
    last_tick_ = now;
    client_->tick(now);
}

void EmbeddedWindow::tick() {
    if (busy_) return;
    // Client code called below may let the host tick again; that inner call returns at once
    // instead of reading events in the middle of another one.
    busy_ = true;
    while (auto e = connection_->poll()) on_x_event(*e);
    // Runs after the events, so that one drawing at the end shows both the input and the passage
    // of time.
    inner_tick();
    // The tick itself may have changed whether the editor wants keys, with no event to announce
    // it.
    follow_keyboard(false);
    // A failed upload leaves the redraw state as it was, so the next tick tries again.
    if (wants_draw()) (void)draw();
    busy_ = false;
}

void EmbeddedWindow::resize_window() {
    // Computed from the base size, not the current one, so rounding does not build up: 842 goes to
    // 1053 at 1.25 and back to exactly 842 at 1.0.
    const std::uint32_t size[] = {pixels(base_w_, zoom_), pixels(base_h_, zoom_)};
    xcb_configure_window(connection_->raw(), window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         size);
}

void EmbeddedWindow::set_zoom(float zoom) {
    // A call made while the window is busy is dropped, not postponed.
    if (busy_ || zoom == zoom_) return;
    busy_ = true;
    zoom_ = zoom;
    resize_window();
    (void)apply_scale();
    (void)draw();
    // The host may measure the window as soon as this returns.
    sync(connection_->raw());
    busy_ = false;
}

// Sends one 32-bit client message. The empty event mask delivers it to the program that created
// the target window, and the flush matters because a drag source waits for its answer.
void EmbeddedWindow::send_to(xcb_window_t to, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                             std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = to;
    m.type = type;
    m.data.data32[0] = d0;
    m.data.data32[1] = d1;
    m.data.data32[2] = d2;
    m.data.data32[3] = d3;
    m.data.data32[4] = d4;
    xcb_send_event(connection_->raw(), 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(connection_->raw());
}

void EmbeddedWindow::on_client_message(const xcb_client_message_event_t& m) {
    const auto& a = connection_->atoms();
    const auto* d = m.data.data32;
    if (m.type == a.xdnd_enter) {
        // A new drag replaces whatever was left of an earlier one. Word 0 is the source window,
        // which later messages are checked against.
        drag_ = Drag{d[0], false, 0, 0};
        // Bit 0 of word 1 means the source offers more than three types and lists them in a
        // property on its own window. Otherwise up to three types are in words 2 to 4.
        if (d[1] & 1) {
            auto cookie =
                xcb_get_property(connection_->raw(), 0, d[0], a.xdnd_type_list, XCB_ATOM_ATOM, 0, 64);
            if (auto* reply = xcb_get_property_reply(connection_->raw(), cookie, nullptr)) {
                const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
                // The length is in bytes and an atom takes four; the request above reads at most
                // 64 of them.
                const int n = xcb_get_property_value_length(reply) / 4;
                for (int i = 0; i < n; ++i) drag_.files |= types[i] == a.uri_list;
                std::free(reply);
            }
        } else {
            drag_.files = d[2] == a.uri_list || d[3] == a.uri_list || d[4] == a.uri_list;
        }
    } else if (m.type == a.xdnd_position) {
        // Both root coordinates share one word, x in the upper half: 0x012C0096 is (300, 150). The
        // signed casts keep positions left of or above the root's origin negative.
        const auto root_x = static_cast<std::int16_t>(d[2] >> 16);
        const auto root_y = static_cast<std::int16_t>(d[2] & 0xffff);
        auto cookie = xcb_translate_coordinates(connection_->raw(), connection_->screen().root, window_,
                                                root_x, root_y);
        if (auto* reply = xcb_translate_coordinates_reply(connection_->raw(), cookie, nullptr)) {
            // Kept for the drop, whose message has no position. If the translation fails, the last
            // known point stays.
            drag_.x = reply->dst_x;
            drag_.y = reply->dst_y;
            std::free(reply);
        }
        // A refusal is answered too, because the source waits for a status after each position
        // message.
        const bool ok = drag_.files && drag_.source == d[0];
        send_to(d[0], a.xdnd_status, window_, ok ? 1u : 0u, 0, 0,
                ok ? a.xdnd_action_copy : xcb_atom_t{XCB_ATOM_NONE});
    } else if (m.type == a.xdnd_leave) {
        drag_ = Drag{};
    } else if (m.type == a.xdnd_drop) {
        if (drag_.files && drag_.source == d[0]) {
            // Asks for the file list under the drop's own timestamp. The data arrives later as a
            // selection event, so the drag stays open until on_selection ends it.
            xcb_convert_selection(connection_->raw(), window_, a.xdnd_selection, a.uri_list, a.transfer,
                                  d[2]);
            xcb_flush(connection_->raw());
        } else {
            // Tells the source that the drop came to nothing, so that it can end the drag.
            send_to(d[0], a.xdnd_finished, window_, 0, XCB_ATOM_NONE, 0, 0);
            drag_ = Drag{};
        }
    }
}

void EmbeddedWindow::on_selection(const xcb_selection_notify_event_t& n) {
    const auto& a = connection_->atoms();
    // Ignores replies for other selections, and those that arrive when no drag is open.
    if (n.selection != a.xdnd_selection || drag_.source == 0) return;
    // Clears the drag before the client runs, so nothing from it remains for the next one.
    const Drag drag = std::exchange(drag_, Drag{});
    std::optional<std::string> list;
    // No property means that the source could not deliver the list, which then counts as a drop
    // without files.
    if (n.property != XCB_ATOM_NONE) list = clipboard::take_property(connection_->raw(), window_, n.property);
    std::vector<std::string> paths = list ? file_paths(*list) : std::vector<std::string>{};
    // The source gets its answer before the editor handles the files, so it does not wait for that
    // work.
    send_to(drag.source, a.xdnd_finished, window_, paths.empty() ? 0u : 1u,
            paths.empty() ? xcb_atom_t{XCB_ATOM_NONE} : a.xdnd_action_copy, 0, 0);
    if (!paths.empty()) on_event(shell::FilesDropped{drag.x, drag.y, std::move(paths)});
}

std::optional<shell::KeyChanged> EmbeddedWindow::key_event(const xcb_key_press_event_t& k, bool pressed) {
    if (!keyboard_.state) return std::nullopt;
    // The state comes afresh from each event, so a release that went to another window cannot
    // leave a modifier stuck. The low byte holds the modifiers and bits 13 and 14 the layout:
    // 0x2001 is Shift in the second layout. This must precede the lookup below, which depends on
    // it.
    xkb_state_update_mask(keyboard_.state, k.state & 0xff, 0, 0, 0, 0, (k.state >> 13) & 3);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(keyboard_.state, k.detail);
    shell::KeyChanged key;
    key.pressed = pressed;
    key.modifiers = modifiers(k.state);
    if (const char* name = key_name(sym)) {
        key.key = name;
        key.named = true;
        return key;
    }
    // Byte counts from xkb_keysym_to_utf8 include the closing NUL: "c" gives 2, a two-byte letter
    // 3, and a keysym without a character 0.
    char text[16] = {};
    // From the keysym, not the state: Control would turn letters into control characters.
    int n = xkb_keysym_to_utf8(sym, text, sizeof text);
    // Shortcuts keep the letters of the first layout, as in every other application, whatever the
    // layout in use writes.
    if (key.modifiers.command && !(n == 2 && static_cast<unsigned char>(text[0]) < 0x80)) {
        const xkb_keysym_t* base = nullptr;
        // Looks up the same physical key in the first layout without Shift. With a Cyrillic layout
        // active and a Latin one first, Control and the C key write a two-byte letter, and this
        // finds "c" instead.
        if (xkb_keymap_key_get_syms_by_level(keyboard_.keymap, k.detail, 0, 0, &base) > 0) {
            char latin[16] = {};
            const int m = xkb_keysym_to_utf8(base[0], latin, sizeof latin);
            // Replaces the text only if the first layout gives a single ASCII character; otherwise
            // the original character stands.
            if (m == 2 && static_cast<unsigned char>(latin[0]) < 0x80) {
                std::memcpy(text, latin, sizeof text);
                n = m;
            }
        }
    }
    if (n > 1)
        key.key.assign(text, std::size_t(n - 1));
    else {
        // The W3C name for a key that has neither a name nor a character here.
        key.key = "Unidentified";
        key.named = true;
    }
    return key;
}

void EmbeddedWindow::on_x_event(const xcb_generic_event_t& e) {
    // The top bit marks events sent by another program; masking it lets them be handled like the
    // server's own.
    switch (e.response_type & 0x7f) {
    case XCB_EXPOSE:
        // Raises Clean only, so a pending Full is not weakened to Damaged.
        if (redraw_ == RedrawState::Clean) redraw_ = RedrawState::Damaged;
        break;
    case XCB_CONFIGURE_NOTIFY: {
        const auto& c = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
        // A host that sizes the child itself does not change the zoom; the frame keeps its scale.
        (void)c;
        break;
    }
    case XCB_MOTION_NOTIFY: {
        const auto& m = reinterpret_cast<const xcb_motion_notify_event_t&>(e);
        on_event(shell::PointerMoved{double(m.event_x), double(m.event_y), modifiers(m.state)});
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        const auto& b = reinterpret_cast<const xcb_button_press_event_t&>(e);
        const bool pressed = (e.response_type & 0x7f) == XCB_BUTTON_PRESS;
        const auto mods = modifiers(b.state);
        // X reports the wheel as buttons: 4 and 5 are up and down, 6 and 7 the two sideways
        // directions.
        if (b.detail >= 4 && b.detail <= 7) {
            // One line per click; the release carries nothing.
            if (!pressed) break;
            const double dy = b.detail == 4 ? 1.0 : b.detail == 5 ? -1.0 : 0.0;
            const double dx = b.detail == 6 ? 1.0 : b.detail == 7 ? -1.0 : 0.0;
            on_event(shell::WheelScrolled{false, dx, dy, mods});
            break;
        }
        shell::Button button = shell::Button::Other;
        switch (b.detail) {
        case 1:
            button = shell::Button::Left;
            break;
        case 2:
            button = shell::Button::Middle;
            break;
        case 3:
            button = shell::Button::Right;
            break;
        case 8:
            button = shell::Button::Back;
            break;
        case 9:
            button = shell::Button::Forward;
            break;
        default:
            break;
        }
        // The pointer may be pressed before it ever moved inside the window.
        on_event(shell::PointerMoved{double(b.event_x), double(b.event_y), mods});
        if (pressed)
            on_event(shell::ButtonPressed{button, b.detail, mods});
        else
            on_event(shell::ButtonReleased{button, b.detail, mods});
        break;
    }
    case XCB_ENTER_NOTIFY:
        on_event(shell::PointerEntered{});
        break;
    case XCB_LEAVE_NOTIFY: {
        const auto& l = reinterpret_cast<const xcb_leave_notify_event_t&>(e);
        // Grabs also produce leave events with other modes, although the pointer may not have
        // moved out at all.
        if (l.mode == XCB_NOTIFY_MODE_NORMAL) on_event(shell::PointerLeft{});
        break;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
        on_key(reinterpret_cast<const xcb_key_press_event_t&>(e), (e.response_type & 0x7f) == XCB_KEY_PRESS);
        break;
    case XCB_FOCUS_IN:
        focused_ = true;
        break;
    case XCB_FOCUS_OUT: {
        const auto& f = reinterpret_cast<const xcb_focus_out_event_t&>(e);
        // The host took the keyboard back (the user clicked it): the editor asks again on its next click.
        // Only these details mean the editor's own window was the one losing it.
        if (f.mode == XCB_NOTIFY_MODE_NORMAL &&
            (f.detail == XCB_NOTIFY_DETAIL_ANCESTOR || f.detail == XCB_NOTIFY_DETAIL_NONLINEAR))
            holding_focus_ = false;
        // Reported once per loss: a second focus-out without a focus-in between them finds
        // focused_ already false.
        if (focused_) on_event(shell::FocusLost{});
        focused_ = false;
        break;
    }
    case XCB_CLIENT_MESSAGE:
        on_client_message(reinterpret_cast<const xcb_client_message_event_t&>(e));
        break;
    case XCB_SELECTION_NOTIFY:
        on_selection(reinterpret_cast<const xcb_selection_notify_event_t&>(e));
        break;
    default:
        // The keyboard extension sends all its events under one code, assigned at run time. Zero
        // means that it was not set up.
        if (keyboard_.first_event != 0 && (e.response_type & 0x7f) == keyboard_.first_event)
            on_keyboard_event(e);
        break;
    }
}

void EmbeddedWindow::load_keymap() {
    Keyboard& kb = keyboard_;
    if (!kb.context || kb.device < 0) return;
    // The new keymap and its state are both built before the old pair is released, so a failure at
    // either step leaves a working keyboard.
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(kb.context, connection_->raw(), kb.device,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return; // the old one stays, which is better than none
    xkb_state* state = xkb_state_new(keymap);
    if (!state) {
        xkb_keymap_unref(keymap);
        return;
    }
    if (kb.state) xkb_state_unref(kb.state);
    if (kb.keymap) xkb_keymap_unref(kb.keymap);
    kb.keymap = keymap;
    kb.state = state;
}

void EmbeddedWindow::on_keyboard_event(const xcb_generic_event_t& e) {
    // Both kinds of event selected in open have the type and device fields at the same offsets, so
    // one struct serves to read either.
    const auto& n = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t&>(e);
    if (n.deviceID != keyboard_.device) return;
    if (n.xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || n.xkbType == XCB_XKB_MAP_NOTIFY) load_keymap();
}

// Decides who gets a key: first the zoom shortcuts, then the editor, and last the host.
void EmbeddedWindow::on_key(const xcb_key_press_event_t& k, bool pressed) {
    const auto key = key_event(k, pressed);
    const wc::Key code = key ? wc::Key::from_name(key->key) : wc::Key::NONE;
    if (pressed && zoom_keys_ && !client_->panel_open() && code.is_character() && code.code >= '1' &&
        code.code <= '5') {
        // Digit 1 is step 0 and digit 5 is step 4.
        const float z = zoom::ZOOM_STEPS[code.code - '1'];
        if (z != zoom_) {
            // Not done through set_zoom, which would return at once because tick has set busy_.
            // The drawing is left to the end of that tick, as apply_scale asks for a full redraw.
            zoom_ = z;
            resize_window();
            (void)apply_scale();
        }
        return;
    }
    // Physical keys whose press the editor used. Going by key code pairs a release with its press
    // even when a modifier changed the character in between.
    auto& held = keyboard_.held;
    const auto was_held = std::find(held.begin(), held.end(), k.detail);
    bool used = false;
    if (!code.is_none()) {
        const wc::raw::KeyInput input{code, key->modifiers, pressed};
        if (pressed) {
            used = client_->key(input, now_ms());
            // Auto-repeat sends several presses for one key; the check keeps it in the list once.
            if (used && was_held == held.end()) held.push_back(k.detail);
        } else if (was_held != held.end()) {
            held.erase(was_held);
            client_->key(input, now_ms());
            // The release counts as used whatever the client answers, so the host does not get a
            // release for a press it never saw.
            used = true;
        }
    }
    if (!used && hosted_) forward_key(k);
    // The key may have opened or closed a text field.
    follow_keyboard(false);
}

// Keys the editor has no use for go on to the host's window as if the editor had never seen them.
void EmbeddedWindow::forward_key(const xcb_key_press_event_t& k) {
    xcb_connection_t* c = connection_->raw();
    xcb_key_press_event_t e = k;
    e.response_type = k.response_type & 0x7f;
    // The event now claims to have happened in the parent, with the editor as the child it came
    // through, so its coordinates have to be the parent's too.
    e.event = parent_;
    e.child = window_;
    if (auto* r = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window_, parent_, k.event_x, k.event_y), nullptr)) {
        e.event_x = r->dst_x;
        e.event_y = r->dst_y;
        std::free(r);
    }
    const std::uint32_t mask =
        e.response_type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE;
    // The 1 allows propagation: if nobody listens for keys on the parent itself, the server tries
    // the windows above it.
    xcb_send_event(c, 1, parent_, mask, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

// Takes the focus when the editor starts wanting keys, or on a click while it still wants them. If
// the host takes the keyboard back, plain ticks see wants and wanted_keyboard_ both true and leave
// it there; the next press in the editor claims it again.
void EmbeddedWindow::follow_keyboard(bool pressed) {
    const bool wants = client_->wants_keyboard();
    xcb_connection_t* c = connection_->raw();
    if (wants && !holding_focus_ && (!wanted_keyboard_ || pressed)) {
        if (auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
            // Remembers the previous owner for give_back_keyboard, but not the editor window,
            // which would mean handing the focus to itself.
            if (r->focus != window_) focus_before_ = r->focus;
            std::free(r);
        }
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
        xcb_flush(c);
        holding_focus_ = true;
    } else if (!wants && holding_focus_) {
        give_back_keyboard();
    }
    wanted_keyboard_ = wants;
}

void EmbeddedWindow::give_back_keyboard() {
    xcb_connection_t* c = connection_->raw();
    holding_focus_ = false;
    // Back where it was, or else to the host's top-level window.
    xcb_window_t to = focus_before_;
    // Neither value names a window that can be given the focus back, so the loop climbs from the
    // parent until the next step would be the root. If a query fails, it settles for the window
    // reached so far.
    if (to == XCB_NONE || to == XCB_INPUT_FOCUS_POINTER_ROOT) {
        to = parent_;
        while (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, to), nullptr)) {
            const xcb_window_t up = tree->parent;
            const bool top = up == tree->root || up == XCB_NONE;
            std::free(tree);
            if (top) break;
            to = up;
        }
    }
    // The remembered window may have been closed meanwhile. The checked request collects that
    // error here, so it does not reach the event loop.
    if (auto* error = xcb_request_check(
            c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, to, XCB_CURRENT_TIME)))
        std::free(error); // that window is gone: the server keeps the focus where it put it
}

void EmbeddedWindow::on_event(const shell::Event& event) {
    const auto raw = translator_.translate(event);
    // Some events mean nothing to the editor, such as the pointer entering, and end here.
    if (!raw) return;
    client_->handle(*raw, now_ms());
    // Runs after the client has seen the event, because a click may be what opens a text field.
    follow_keyboard(std::holds_alternative<shell::ButtonPressed>(event));
    const wc::CursorKind kind = client_->cursor();
    // Asks the server for a new cursor only on a change, not on every movement.
    if (kind != cursor_) {
        cursor_ = kind;
        cursors_->show(kind);
    }
}

} // namespace warpline_host_native
