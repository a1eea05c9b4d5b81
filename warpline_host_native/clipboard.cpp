/*
 * Fetches clipboard text over X11. One read asks the selection's owner to convert it into a
 * property on the requestor window, waits for the notification, then collects the property in
 * pieces. UTF-8 is tried before the plain string target, and both attempts share one deadline.
 */
#include "warpline_host_native/clipboard.h"

#include <cstdlib>

namespace warpline_host_native::clipboard {

std::optional<std::string> take_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    std::string out;
    std::uint32_t offset = 0;
    for (;;) {
        // Offset and length count 4-byte units, so one reply carries at most 262144 bytes. For
        // 300000 bytes, the second request starts at unit 65536 and fetches the remaining 37856.
        // The delete flag takes effect only on the reply that leaves nothing unread.
        auto cookie = xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, 1 << 16);
        auto* reply = xcb_get_property_reply(c, cookie, nullptr);
        if (!reply) return std::nullopt;
        if (reply->format != 8) {
            std::free(reply);
            return std::nullopt;
        }
        const auto n = xcb_get_property_value_length(reply);
        out.append(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<std::size_t>(n));
        const bool more = reply->bytes_after > 0;
        std::free(reply);
        if (!more) break;
        offset += static_cast<std::uint32_t>(n) / 4;
    }
    return out;
}

std::optional<std::string> System::convert(x11::Connection& c, xcb_atom_t target,
                                           std::chrono::steady_clock::time_point end) {
    const auto& atoms = c.atoms();
    xcb_convert_selection(c.raw(), requestor_, atoms.clipboard, target, atoms.transfer, XCB_CURRENT_TIME);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    auto event = c.wait_for(
        [&](const xcb_generic_event_t& e) {
            // The mask drops the top bit, which is set on events sent by another client.
            if ((e.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
            const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
            return n.requestor == requestor_ && n.selection == atoms.clipboard;
        },
        std::max(left, std::chrono::milliseconds{0}));
    if (!event) return std::nullopt;
    const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    if (notify.property == XCB_ATOM_NONE) return std::nullopt;
    return take_property(c.raw(), requestor_, notify.property);
}

std::optional<std::string> System::text() {
    auto c = connection_.lock();
    if (!c) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + TIMEOUT;
    auto text = convert(*c, c->atoms().utf8_string, end);
    // A refusal after 30 ms leaves about 70 ms for this attempt; after a timeout, the wait is
    // clamped to zero.
    if (!text) text = convert(*c, c->atoms().string, end);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

} // namespace warpline_host_native::clipboard
