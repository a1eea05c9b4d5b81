#pragma once

// The generic LV2 X11 UI over an instrument P: the editor window of the CLAP shell, embedded in the host's
// parent window. It works on the plug-in instance's own editor state (instance-access), so the meters and
// the scope show the running engine, and it speaks the port protocol: the editor's edits become port
// writes framed by the host's touch, and the host's port changes move the knobs. Every call runs on the
// host's UI thread and holds the instance's main lock.

#include "warpline_clap/gui.h"
#include "warpline_lv2/plugin.h"
#include "warpline_model/controller.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <memory>
#include <string>

namespace warpline_lv2 {

template <Lv2Instrument P>
class Ui final : public PortWriter {
public:
    using Instance = Plugin<P>;

    static const LV2UI_Descriptor& descriptor() {
        static const LV2UI_Descriptor D{Instance::uris().ui.c_str(), &instantiate, &cleanup, &port_event,
                                        &extension_data};
        return D;
    }

    // For tests: the open window.
    warpline_host_native::EmbeddedWindow& window() noexcept { return *window_; }

    // ---- PortWriter: the editor's own edits, on their way to the host ----
    void write(std::uint32_t index, float value) override {
        if (const auto port = Instance::ports().port_of(index))
            write_(controller_, *port, sizeof(float), 0, &value);
        else
            plugin_.note_state_changed();
    }
    void touch(std::uint32_t index, bool grabbed) override {
        if (!touch_ || !touch_->touch) return;
        if (const auto port = Instance::ports().port_of(index)) touch_->touch(touch_->handle, *port, grabbed);
    }
    void changed_beyond_ports() override { plugin_.note_state_changed(); }

private:
    static constexpr std::uint32_t MAGIC = 0x57524c55; // "WRLU"

    Ui(Instance& plugin, LV2UI_Write_Function write, LV2UI_Controller controller, const LV2UI_Resize* resize,
       const LV2UI_Touch* touch) noexcept
        : plugin_(plugin), write_(write), controller_(controller), resize_(resize), touch_(touch) {}

    static Ui* from(LV2UI_Handle handle) noexcept {
        auto* self = static_cast<Ui*>(handle);
        return self && self->magic_ == MAGIC ? self : nullptr;
    }

    static void log(std::string_view message) noexcept { warpline_clap::log_line(P::LV2_URI, message); }

    static const void* feature(const LV2_Feature* const* features, const char* uri) noexcept {
        for (auto f = features; f && *f; ++f)
            if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
        return nullptr;
    }

    std::pair<std::uint32_t, std::uint32_t> size_at(float zoom) const noexcept {
        const auto face = P::ui().faceplate;
        return {warpline_clap::gui::pixels(face.width * zoom),
                warpline_clap::gui::pixels(face.height * zoom)};
    }

    bool tell_host_size(float zoom) noexcept {
        if (!resize_ || !resize_->ui_resize) return false;
        const auto [w, h] = size_at(zoom);
        return resize_->ui_resize(resize_->handle, static_cast<int>(w), static_cast<int>(h)) == 0;
    }

    // ---- LV2UI_Descriptor ----
    static LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* plugin_uri, const char*,
                                    LV2UI_Write_Function write, LV2UI_Controller controller,
                                    LV2UI_Widget* widget, const LV2_Feature* const* features) noexcept {
        try {
            if (!plugin_uri || Instance::uris().plugin != plugin_uri || !write || !widget) {
                log("ui.instantiate: not a UI for this plug-in");
                return nullptr;
            }
            const auto parent = reinterpret_cast<std::uintptr_t>(feature(features, LV2_UI__parent));
            if (parent == 0 || parent > 0x1fffffff) {
                log(std::string("ui.instantiate: ") + warpline_clap::gui::NO_USABLE_HANDLE);
                return nullptr;
            }
            Instance* plugin = Instance::from(const_cast<void*>(feature(features, LV2_INSTANCE_ACCESS_URI)));
            if (!plugin) {
                log("ui.instantiate: the host gives no access to the plug-in instance");
                return nullptr;
            }
            std::unique_ptr<Ui> self(
                new Ui(*plugin, write, controller,
                       static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize)),
                       static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch))));
            std::lock_guard lock(plugin->main_lock());
            auto& main = plugin->main();
            std::shared_ptr<warpline_host_native::WindowClient> client;
            if constexpr (requires { P::faceplate_raster(); })
                client = warpline_clap::gui::editor_client(main.editor, P::faceplate_raster());
            else
                client = warpline_clap::gui::plain_face(P::ui().faceplate);
            if (!client) {
                log("ui.instantiate: could not open the editor: the editor state is busy");
                return nullptr;
            }
            auto opened =
                warpline_clap::gui::open_window(P::LV2_URI, P::INFO.name, P::ui().faceplate, main.zoom,
                                                static_cast<std::uint32_t>(parent), client);
            if (!opened) return nullptr;
            self->window_ = std::move(opened).value();
            *widget = reinterpret_cast<LV2UI_Widget>(static_cast<std::uintptr_t>(self->window_->id()));
            plugin->port_link().set_writer(self.get());
            plugin->set_ui_open(true);
            self->tell_host_size(main.zoom);
            return self.release();
        } catch (const std::exception& e) {
            log(std::string("ui.instantiate: ") + e.what());
        } catch (...) {
            log("ui.instantiate: unexpected exception");
        }
        return nullptr;
    }

    static void cleanup(LV2UI_Handle handle) noexcept {
        Ui* self = from(handle);
        if (!self) return;
        self->magic_ = 0;
        try {
            {
                std::lock_guard lock(self->plugin_.main_lock());
                self->plugin_.port_link().set_writer(nullptr);
                self->plugin_.set_ui_open(false);
                self->window_.reset();
            }
            delete self;
        } catch (...) {
            log("ui.cleanup: unexpected exception");
        }
    }

    // The host's value of a control port: host automation, or another view of the same plug-in.
    static void port_event(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
                           const void* buffer) noexcept {
        Ui* self = from(handle);
        if (!self || format != 0 || size != sizeof(float) || !buffer) return;
        const auto index = Instance::ports().param_of(port);
        if (!index) return;
        float v;
        std::memcpy(&v, buffer, sizeof v);
        if (!std::isfinite(v)) return;
        try {
            std::lock_guard lock(self->plugin_.main_lock());
            // Busy means the editor is at work right now and this is the host echoing it.
            auto editor = self->plugin_.main().editor->try_borrow_mut();
            if (!editor) return;
            auto& model = (*editor)->model();
            // During the editor's own drag the host only echoes it.
            if (model.gesture_open(*index)) return;
            const float value = P::ui().params[*index].clamp(v);
            if (std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(model.value(*index)))
                return;
            (*editor)->handle_host(warpline_model::HostValue{*index, value});
        } catch (...) {
            log("ui.port_event: unexpected exception");
        }
    }

    static const void* extension_data(const char* uri) noexcept {
        if (!uri) return nullptr;
        if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &IDLE;
        if (std::strcmp(uri, LV2_UI__resize) == 0) return &RESIZE;
        return nullptr;
    }

    // ---- ui:idleInterface: the editor's clock ----
    static int idle(LV2UI_Handle handle) noexcept {
        Ui* self = from(handle);
        if (!self) return 1;
        try {
            // A state save on another thread holds the lock for a moment; this tick can wait for the next.
            std::unique_lock lock(self->plugin_.main_lock(), std::try_to_lock);
            if (!lock) return 0;
            auto& main = self->plugin_.main();
            // While the plug-in is inactive its end of the bridge is here, and the editor's edits wait in it.
            if (main.link) main.link->ui_to_host(P::ui().params, nullptr, nullptr);
            main.pump_editor();
            if (const auto zoom = self->plugin_.take_loaded_zoom()) self->take_zoom(*zoom);
            self->window_->tick();
        } catch (...) {
            log("ui.idle: unexpected exception");
        }
        return 0;
    }

    // A restored zoom changes the window only when the host agrees to the new size.
    void take_zoom(float zoom) {
        if (!tell_host_size(zoom)) return;
        plugin_.main().zoom = zoom;
        window_->set_zoom(zoom);
    }

    // ---- ui:resize, offered to the host: it asks for a size, the editor takes the zoom step that fits ----
    static int ui_resize(LV2UI_Feature_Handle handle, int width, int height) noexcept {
        Ui* self = from(handle);
        if (!self || width <= 0 || height <= 0) return 1;
        try {
            std::lock_guard lock(self->plugin_.main_lock());
            const auto face = P::ui().faceplate;
            const auto snapped = warpline_clap::gui::snap(width, height, face.width, face.height, 1.0);
            const auto zoom = static_cast<float>(snapped.zoom);
            self->plugin_.main().zoom = zoom;
            self->window_->set_zoom(zoom);
            if (snapped.width != static_cast<std::uint32_t>(width) ||
                snapped.height != static_cast<std::uint32_t>(height))
                self->tell_host_size(zoom);
            return 0;
        } catch (...) {
            log("ui.resize: unexpected exception");
        }
        return 1;
    }

    static constexpr LV2UI_Idle_Interface IDLE{&idle};
    static constexpr LV2UI_Resize RESIZE{nullptr, &ui_resize};

    std::uint32_t magic_{MAGIC};
    Instance& plugin_;
    LV2UI_Write_Function write_;
    LV2UI_Controller controller_;
    const LV2UI_Resize* resize_;
    const LV2UI_Touch* touch_;
    std::unique_ptr<warpline_host_native::EmbeddedWindow> window_;
};

} // namespace warpline_lv2
