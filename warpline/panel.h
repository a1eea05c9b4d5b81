#pragma once
// Panels are the interactive surfaces the editor opens over the faceplate. The editor keeps them in a
// stack, feeds the top one with input and applies the `Reply` it answers with.

#include "warpline_core/canvas.h"
#include "warpline_core/compositor.h"
#include "warpline_core/input.h"
#include "warpline_core/telemetry.h"
#include "warpline_core/widget.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace warpline {

using warpline_core::Canvas;
using warpline_core::ControlState;
using warpline_core::CursorKind;
using warpline_core::RawKind;
using warpline_core::Rect;
using warpline_core::Transform;

class EditorState;
class Panel;

// What the editor does after a panel has handled something.
struct Reply {
    struct Nothing {};
    // Damage the panel's previous and current rectangles.
    struct Redraw {};
    struct Damage {
        std::vector<Rect> rects;
    };
    // Pop the top panel.
    struct Close {};
    // Push a panel on top of this one.
    struct Open {
        std::unique_ptr<Panel> panel;
    };
    // Pop the top panel, then push this one.
    struct Replace {
        std::unique_ptr<Panel> panel;
    };
    using Variant = std::variant<Nothing, Redraw, Damage, Close, Open, Replace>;

    Variant value;

    static Reply nothing() { return {Nothing{}}; }
    static Reply redraw() { return {Redraw{}}; }
    static Reply damage(std::vector<Rect> rects) { return {Damage{std::move(rects)}}; }
    static Reply close() { return {Close{}}; }
    static Reply open(std::unique_ptr<Panel> panel) { return {Open{std::move(panel)}}; }
    static Reply replace(std::unique_ptr<Panel> panel) { return {Replace{std::move(panel)}}; }

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    // Close, Open and Replace decide what happens to the panel stack.
    bool decisive() const { return is<Close>() || is<Open>() || is<Replace>(); }

    // Combines the replies of two steps: a decisive reply wins (the first one first), damage adds up.
    // (`and` itself is a C++ operator token.)
    static Reply and_(Reply first, Reply second);
};

// What changed in a panel after the editor state changed.
struct PanelUpdate {
    enum class Kind : std::uint8_t { Nothing, Rects, Whole };
    Kind kind{Kind::Nothing};
    std::vector<Rect> rects;

    static PanelUpdate nothing() { return {}; }
    static PanelUpdate damage(std::vector<Rect> rects) { return {Kind::Rects, std::move(rects)}; }
    static PanelUpdate whole() { return {Kind::Whole, {}}; }
};

// All coordinates are logical faceplate units.
class Panel {
public:
    virtual ~Panel() = default;
    // The area the panel paints and that takes its input.
    virtual Rect rect() const = 0;
    virtual void draw(Canvas& canvas, const Transform& transform) = 0;
    virtual CursorKind cursor(float x, float y) const = 0;
    virtual Reply input(const RawKind& event, EditorState& state) = 0;
    // An area covered with opaque paint.
    virtual std::optional<Rect> opaque() const { return std::nullopt; }
    // Whether this key event stays in the editor rather than going back to the host.
    virtual bool takes_text(const warpline_core::raw::KeyInput&) const { return false; }
    // Called on every editor tick, to pick up results that arrive later.
    virtual Reply poll(EditorState&) { return Reply::nothing(); }
    virtual PanelUpdate update(EditorState&) { return PanelUpdate::nothing(); }
};

// The opaque area of a boxed panel: its rectangle less the 3-unit border, when anything is left.
std::optional<Rect> boxed_opaque(const Rect& rect);

namespace panel {

// Shows a panel as an overlay of the compositor.
class Drawn final : public warpline_core::Overlay {
public:
    Drawn(std::shared_ptr<Panel> panel, bool use_opaque)
        : panel_(std::move(panel)), use_opaque_(use_opaque) {}
    Rect rect() const override { return panel_->rect(); }
    void draw(Canvas& canvas, const Transform& transform) override { panel_->draw(canvas, transform); }
    std::optional<Rect> opaque() const override { return use_opaque_ ? panel_->opaque() : std::nullopt; }
    void set_use_opaque(bool use) { use_opaque_ = use; }
    const std::shared_ptr<Panel>& panel() const { return panel_; }

private:
    std::shared_ptr<Panel> panel_;
    bool use_opaque_;
};

} // namespace panel

// A widget that refreshes itself from the editor state.
class EditorWidget {
public:
    virtual ~EditorWidget() = default;
    // True when the look changed and the control must be redrawn.
    virtual bool update(EditorState& state) = 0;
    virtual void draw(Canvas& canvas, const Rect& rect, const Transform& transform,
                      const ControlState& state) = 0;
};

namespace widget {

// An editor widget as a plain widget of the compositor.
class Drawn final : public warpline_core::Widget {
public:
    explicit Drawn(std::shared_ptr<EditorWidget> widget) : widget_(std::move(widget)) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& transform,
              const ControlState& state) override {
        widget_->draw(canvas, rect, transform, state);
    }
    const std::shared_ptr<EditorWidget>& editor_widget() const { return widget_; }

private:
    std::shared_ptr<EditorWidget> widget_;
};

} // namespace widget

// The live meter of one "meter" control. It finds its data through `meters`, the editor's meter states.
class LiveMeter final : public EditorWidget {
public:
    using Source = std::function<std::span<const warpline_core::MeterState>(EditorState&)>;

    LiveMeter(const warpline_core::MeterStyle& style, warpline_core::ControlId control, Source meters)
        : meter_(style, cell_), control_(control), meters_(std::move(meters)) {}
    bool update(EditorState& state) override { return refresh(meters_(state)); }
    void draw(Canvas& canvas, const Rect& rect, const Transform& transform,
              const ControlState& state) override {
        meter_.draw(canvas, rect, transform, state);
    }
    // Takes this control's shown levels when their sequence moved on since the last look.
    bool refresh(std::span<const warpline_core::MeterState> meters);

private:
    std::shared_ptr<warpline_core::MeterLevels> cell_ = std::make_shared<warpline_core::MeterLevels>();
    warpline_core::Meter meter_;
    warpline_core::ControlId control_;
    Source meters_;
    std::optional<std::uint64_t> seen_;
};

// The live scope. It finds its data through `feed`, the editor's scope feed.
class LiveScope final : public EditorWidget {
public:
    using Source = std::function<const warpline_core::ScopeFeed&(EditorState&)>;

    LiveScope(const warpline_core::ScopeStyle& style, Source feed)
        : scope_(style, cell_), feed_(std::move(feed)) {}
    bool update(EditorState& state) override { return refresh(feed_(state)); }
    void draw(Canvas& canvas, const Rect& rect, const Transform& transform,
              const ControlState& state) override {
        scope_.draw(canvas, rect, transform, state);
    }
    // Takes the window on show when the feed's frame counter moved on since the last look.
    bool refresh(const warpline_core::ScopeFeed& feed);

private:
    std::shared_ptr<std::vector<float>> cell_ = std::make_shared<std::vector<float>>();
    warpline_core::Scope scope_;
    Source feed_;
    std::optional<std::uint64_t> seen_;
};

} // namespace warpline
