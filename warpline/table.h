#pragma once
// A grid of parameter cells with a header and a close box, following the editor state through `update`.

#include "warpline/list.h"
#include "warpline_model/param.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace warpline::table {

inline constexpr float ROW = 20;
inline constexpr float HEADER = 20;

struct Column {
    std::string title;
    float width{0};
};

// Paints the icon of choice `choice` into a box.
using IconPainter =
    std::function<void(Canvas&, const Rect&, std::size_t, warpline_core::Colour, const Transform&)>;
// Carries out the choice of a menu in place of a plain edit.
using ChooseAction = std::shared_ptr<std::function<void(EditorState&, std::size_t)>>;

namespace cell {
struct Label {
    std::string text;
};
struct Toggle {
    std::uint32_t param;
};
struct Choice {
    std::uint32_t param;
};
struct ChoiceWith {
    std::uint32_t param;
    ChooseAction choose;
};
struct IconChoice {
    std::uint32_t param;
    IconPainter painter;
};
struct Amount {
    std::uint32_t param;
};
struct Button {
    std::string label;
    std::function<void(EditorState&)> action;
};
struct Status {};
} // namespace cell

// Alternatives in tag order.
using Cell = std::variant<cell::Label, cell::Toggle, cell::Choice, cell::ChoiceWith, cell::IconChoice,
                          cell::Amount, cell::Button, cell::Status>;

struct Row {
    std::vector<Cell> cells; // one per column
    std::function<bool(const EditorState&)> dim_when;
    std::function<std::optional<std::string>(const EditorState&)> status;
    // Choices of this row's menus that the row's rules rule out; their menu rows are shown faint.
    std::function<bool(const EditorState&, std::uint32_t param, std::size_t choice)> ruled_out;
};

class Table final : public Panel {
public:
    Table(const Rect& rect, std::vector<Column> columns, std::vector<Row> rows, EditorState& state);
    // A table closed in the middle of a drag still ends the drag's gesture, so undo is not left blocked.
    ~Table() override;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    void set_closable(bool closable) { closable_ = closable; }
    // The rows whose look changed since the last refresh.
    std::vector<std::size_t> refresh(const EditorState& state);
    // The menu of `param`'s choices for a cell.
    std::unique_ptr<list::List> menu(const EditorState& state, std::uint32_t param, const Rect& cell,
                                     const IconPainter* painter = nullptr,
                                     std::vector<std::uint8_t> tags = {},
                                     ChooseAction choose = nullptr) const;

    float scroll() const { return scroll_; }
    float rows_top() const { return rect_.y + 1 + HEADER; }
    float visible() const { return rect_.h - 2 - HEADER; }
    Rect close_box() const { return {rect_.x + rect_.w - 21, rect_.y + 1, 20, 20}; }
    Rect cell_rect(std::size_t row, std::size_t column) const;
    Rect row_rect(std::size_t row) const;
    bool dimmed(std::size_t row) const { return row < states_.size() && states_[row].dimmed; }
    const std::optional<std::string>& status(std::size_t row) const { return states_.at(row).status; }

    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& transform) override;
    CursorKind cursor(float x, float y) const override;
    Reply input(const RawKind& event, EditorState& state) override;
    std::optional<Rect> opaque() const override { return boxed_opaque(rect_); }
    PanelUpdate update(EditorState& state) override;

private:
    struct Hit {
        std::size_t row;
        std::size_t column;
        friend bool operator==(const Hit&, const Hit&) = default;
    };
    struct Drag {
        std::uint32_t param;
        float start_value;
        float start_x;
        EditorState* state; // outlives every panel
    };
    struct RowState {
        bool dimmed{false};
        std::optional<std::string> status;
    };

    std::optional<Hit> hit(float x, float y) const;
    const Cell* cell_at(const Hit& h) const;
    float column_x(std::size_t column) const;
    float content() const { return static_cast<float>(rows_.size()) * ROW; }
    void draw_cell(Canvas& canvas, const Transform& transform, const Cell& cell, const Rect& r,
                   std::size_t row, warpline_core::Colour colour);
    Reply press(const Hit& h, EditorState& state);
    void end_drag();

    Rect rect_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
    bool closable_{true};
    bool close_hovered_{false};
    std::optional<Hit> hover_;
    float scroll_{0};
    std::optional<Drag> drag_;
    std::vector<float> cached_;
    std::vector<std::uint32_t> referenced_;
    bool collected_{false};
    std::vector<RowState> states_;
    std::span<const warpline_model::ParamSpec> params_;
};

} // namespace warpline::table
