#pragma once
// The part of the editor that lives only while a window is open: it turns raw input into gestures for the
// bindings or the open panel, carries out what the bindings ask for, and keeps the compositor's damage in
// step with the model, the pages and the telemetry.

#include "warpline/editor.h"
#include "warpline/panel.h"
#include "warpline_core/compositor.h"
#include "warpline_core/gesture.h"
#include "warpline_core/input.h"
#include "warpline_core/raster.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace warpline {

class EditorView {
public:
    // A handler offered file and text drops before anything else; true when it took the drop. Without one,
    // drops go to the preset importer.
    using DropHandler = std::function<bool(const RawKind&, EditorState&)>;

    static constexpr double STATUS_MS = 1500;
    // A text too long for the preset field stays this long per character, up to LONG_STATUS_MS, so it can
    // be read to the end.
    static constexpr double STATUS_MS_PER_CHARACTER = 60;
    static constexpr double LONG_STATUS_MS = 6000;

    EditorView(EditorState& state, const warpline_core::RasterSet& faceplate, DropHandler drop = {});
    ~EditorView();
    EditorView(const EditorView&) = delete;
    EditorView& operator=(const EditorView&) = delete;

    void tick(double now);
    void handle(const RawKind& event);
    const std::vector<warpline_core::IntRect>& render(warpline_core::PixelSpan target);
    CursorKind cursor() const;
    void set_scale(float scale);
    void cancel();
    bool takes_text(const warpline_core::raw::KeyInput& key) const;
    // A key for the editor: the top panel's, Escape closing it, or an undo or redo shortcut. False when
    // the editor has no use for it, so the window can pass it on to the host.
    bool key(const warpline_core::raw::KeyInput& key);
    // While a panel is open the editor holds the keyboard, so that Escape and Enter reach it.
    bool takes_keys() const { return !panels_.empty(); }

    void open_panel(std::unique_ptr<Panel> panel);
    void open_save_as();
    void dispatch();
    void sync();
    void sync_pages();
    void show_tip();

    warpline_core::Compositor& compositor() { return compositor_; }
    std::size_t panel_count() const { return panels_.size(); }
    const Panel* top_panel() const { return panels_.empty() ? nullptr : panels_.back().get(); }
    const std::optional<std::string>& tip_text() const { return tip_text_; }
    const std::optional<std::string>& status_text() const { return status_shown_; }
    std::pair<std::uint32_t, std::uint32_t> frame_size() const { return compositor_.frame_size(); }

private:
    void poll_file_exchange();
    // Shows the status text widened over the faceplate when the preset field cannot hold it.
    void update_note();
    std::unique_ptr<warpline_core::Overlay> note_for(const std::string& text) const;
    void apply(Reply reply);
    void close_top();
    void carry_out(const warpline_model::UiRequest& request);
    void damage_control(std::optional<ControlId> control);
    std::optional<ControlId> tip_control() const;

    EditorState& state_;
    warpline_core::EmbeddedRaster faceplate_;
    DropHandler drop_;
    warpline_core::GestureRecognizer recognizer_;
    warpline_core::ControlEvents events_;
    warpline_core::SkinCache skins_;
    std::vector<std::pair<ControlId, std::shared_ptr<EditorWidget>>> editor_widgets_;
    warpline_core::Compositor compositor_;
    std::vector<ControlState> states_;
    std::vector<std::shared_ptr<Panel>> panels_;

    std::optional<std::string> tip_text_;
    std::optional<ControlId> tip_for_;
    float tip_scale_{1};

    std::optional<std::string> status_shown_;
    double status_until_{0};
    std::optional<ControlId> preset_control_;
    std::optional<std::string> note_wanted_; // the status the note was last made for, while no panel is open
    bool note_shown_{false};

    std::optional<ControlId> hovered_;
    std::optional<ControlId> pressed_;
    std::optional<ControlId> focused_;
    std::optional<ControlId> tip_wanted_for_;
    std::optional<ControlId> dragged_;

    std::vector<std::uint16_t> pages_applied_;
    double now_{0};
    bool first_tick_{true};
    bool synced_{false};
    theme::Theme theme_seen_{};
};

} // namespace warpline
