#pragma once
// A private X server for tests: Xvfb started on a display number it picks itself, stopped at exit.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

extern char** environ;

namespace warpline_host_native::testing {

class Xvfb {
public:
    // Empty when Xvfb could not be started.
    static const std::string& display() {
        static Xvfb server;
        return server.display_;
    }

private:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen",  "0",
                              "2048x1200x24", "-nolisten",  "tcp",      "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = 0;
            return;
        }
        std::string number;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, std::size_t(n));
            if (number.find('\n') != std::string::npos) break;
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
        if (number.empty()) return;
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid_{0};
    std::string display_;
};

// A stand-in for a host's plug-in window: its own connection and a mapped top-level window the editor can
// be parented to. The connection is closed with it.
class HostWindow {
public:
    HostWindow(std::uint16_t width, std::uint16_t height)
        : c_(xcb_connect(Xvfb::display().c_str(), nullptr)) {
        if (!ok()) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c_, id_);
        sync();
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    ~HostWindow() { xcb_disconnect(c_); }

    bool ok() const { return !xcb_connection_has_error(c_); }
    xcb_connection_t* connection() const { return c_; }
    xcb_window_t id() const { return id_; }
    void sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // The windows parented to this one, bottom first.
    std::vector<xcb_window_t> children() const {
        std::vector<xcb_window_t> out;
        if (auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, id_), nullptr)) {
            const auto* kids = xcb_query_tree_children(tree);
            out.assign(kids, kids + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return out;
    }

    // From now on the window hears the keys sent to it, as a host's window does.
    void listen_to_keys() const {
        const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_change_window_attributes(c_, id_, XCB_CW_EVENT_MASK, &mask);
        sync();
    }
    // The key events that reached the window since the last call.
    std::vector<xcb_key_press_event_t> keys() const {
        std::vector<xcb_key_press_event_t> out;
        while (auto* e = xcb_poll_for_event(c_)) {
            const auto type = e->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
                out.push_back(*reinterpret_cast<xcb_key_press_event_t*>(e));
            std::free(e);
        }
        return out;
    }
    xcb_window_t focus() const {
        auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t f = r ? r->focus : 0;
        std::free(r);
        return f;
    }

    std::pair<int, int> size_of(xcb_window_t w) const {
        std::pair<int, int> s{0, 0};
        if (auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr)) {
            s = {g->width, g->height};
            std::free(g);
        }
        return s;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t id_{0};
};

// The first keycode whose unshifted keysym is `sym`, or 0.
inline xcb_keycode_t keycode(xcb_connection_t* c, xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    if (!reply) return 0;
    xcb_keycode_t found = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    for (int k = 0; k < count && !found; ++k)
        if (syms[k * per] == sym) found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
    std::free(reply);
    return found;
}

// Real input through the test extension, as a person makes it: keys and buttons, and pointer moves to
// (x, y) on the root window.
inline void fake(xcb_connection_t* c, std::uint8_t type, std::uint8_t detail, std::int16_t x = 0,
                 std::int16_t y = 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root : XCB_NONE, x, y,
                        0);
    xcb_flush(c);
}

// Polls `done` for up to two seconds, running `step` in between.
template <class Step, class Done>
bool eventually(Step&& step, Done&& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace warpline_host_native::testing
