#include "gorwick/matrix_panel.h"

#include "gorwick/faceplate.h"
#include "gorwick/params.h"
#include "warpline/dialog.h"
#include "warpline/editor.h"
#include "warpline/list.h"
#include "warpline/theme.h"
#include "warpline_model/binding.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace gorwick::matrix {

namespace {
constexpr std::uint32_t SOURCES = std::size(labels::MOD_SOURCE);
constexpr std::uint32_t DESTS = std::size(labels::MOD_DEST);
constexpr std::uint32_t VIBRATO_SPEED = 15, REPEAT_RATE = 16;
// LFO, Mod Wheel, Pitch Bend, Constant: the same for every voice.
constexpr std::uint32_t SHARED_SOURCES[] = {1, 4, 12, 15};

std::uint32_t choice(float v, std::uint32_t count) {
    return std::min(warpline_model::nearest_index(v), count - 1);
}
} // namespace

std::array<float, 7> slot_at(std::span<const float> values, std::uint32_t slot) {
    std::array<float, 7> out{};
    for (std::uint32_t f = 0; f < out.size(); ++f) {
        const std::uint32_t i = param::mod(slot, static_cast<param::ModField>(f));
        out[f] = i < values.size() ? values[i] : 0.0f;
    }
    return out;
}

bool takes(std::uint32_t dest, std::uint32_t source) {
    if (dest != VIBRATO_SPEED && dest != REPEAT_RATE) return true;
    return std::find(std::begin(SHARED_SOURCES), std::end(SHARED_SOURCES), source) !=
           std::end(SHARED_SOURCES);
}

bool in_scope(const std::array<float, 7>& slot) {
    const auto dest = choice(slot[param::MOD_DEST], DESTS);
    const auto scale_by = choice(slot[param::MOD_SCALE_BY], SOURCES + 1);
    return takes(dest, choice(slot[param::MOD_SOURCE], SOURCES)) &&
           (scale_by == 0 || takes(dest, scale_by - 1));
}

bool active(const warpline_model::Model& model, std::uint32_t slot) {
    const auto s = slot_at(model.values(), slot);
    return s[param::MOD_ON] >= 0.5f && s[param::MOD_DEPTH] != 0.0f && in_scope(s);
}

std::uint32_t active_count(const warpline_model::Model& model) {
    std::uint32_t n = 0;
    for (std::uint32_t slot = 0; slot < param::MOD_SLOTS; ++slot) n += active(model, slot) ? 1 : 0;
    return n;
}

std::string describe(const warpline_model::Model& model) {
    const auto n = active_count(model);
    return "Matrix  " + std::to_string(n) + " slot" + (n == 1 ? "" : "s") + " active";
}

bool ruled_out(const warpline_model::Model& model, std::uint32_t slot, std::uint32_t p, std::uint32_t c) {
    auto s = slot_at(model.values(), slot);
    const auto dest = choice(s[param::MOD_DEST], DESTS);
    if (p == param::mod(slot, param::MOD_SOURCE)) return !takes(dest, c);
    if (p == param::mod(slot, param::MOD_SCALE_BY)) return c != 0 && !takes(dest, c - 1);
    if (p == param::mod(slot, param::MOD_DEST)) {
        s[param::MOD_DEST] = static_cast<float>(c);
        return !in_scope(s);
    }
    return false;
}

namespace raw = warpline_core::raw;
using warpline::EditorState;
using warpline::Reply;
using warpline_core::Rect;

namespace {
constexpr float DEPTH_DRAG = 100; // units for the whole travel
} // namespace

Row row(std::uint32_t slot) {
    using K = Cell::Kind;
    const auto p = [slot](param::ModField f) { return param::mod(slot, f); };
    return {{{K::Toggle, p(param::MOD_ON), {}},
             {K::Text, 0, std::to_string(slot + 1)},
             {K::Choice, p(param::MOD_SOURCE), {}},
             {K::Choice, p(param::MOD_DEST), {}},
             {K::Value, p(param::MOD_DEPTH), {}},
             {K::Choice, p(param::MOD_CURVE), {}},
             {K::Choice, p(param::MOD_SCALE_BY), {}},
             {K::Choice, p(param::MOD_SCALE_CURVE), {}},
             {K::Clear, 0, "\u00d7"}}};
}

void choose(EditorState& state, std::uint32_t slot, std::uint32_t p, std::uint32_t c) {
    const auto before = slot_at(state.model().values(), slot);
    const bool never_used = std::all_of(before.begin(), before.end(), [](float v) { return v == 0.0f; });
    state.set(p, static_cast<float>(c));
    if (never_used && p == param::mod(slot, param::MOD_SOURCE)) state.set(param::mod(slot, param::MOD_ON), 1);
}

void clear(EditorState& state, std::uint32_t slot) {
    state.grouped([slot](warpline_model::Edit& e) {
        for (std::uint32_t f = 0; f < param::MOD_FIELDS; ++f) {
            const auto p = param::mod(slot, static_cast<param::ModField>(f));
            e.begin(p);
            e.set(p, 0);
            e.end(p);
        }
    });
}

namespace {

class Panel final : public warpline::Panel {
public:
    explicit Panel(EditorState& state) {
        const auto& layout = state.layout();
        const float button_top = faceplate::SPECS[34].rect.y;
        rect_ = {std::round((layout.size.w - PANEL_W) / 2), button_top - 4 - PANEL_H, PANEL_W, PANEL_H};
        seen_ = values(state);
    }

    Rect rect() const override { return rect_; }

    void draw(warpline_core::Canvas& canvas, const warpline_core::Transform& transform) override {
        const auto& t = warpline::theme::current();
        warpline::dialog::fill_rounded(canvas, rect_, t.background, transform);
        float x = rect_.x + 1;
        for (const auto& c : COLUMNS) {
            warpline::dialog::label(canvas, c.title, {x, rect_.y + 1, c.width, ROW_H}, x + 4, t.text_muted,
                                    transform);
            x += c.width;
        }
        for (std::uint32_t slot = 0; slot < param::MOD_SLOTS; ++slot) draw_row(canvas, transform, slot);
        warpline::dialog::outline_in(canvas, rect_, t.outline, transform,
                                     1 / warpline::dialog::scale_of(transform));
    }

    warpline_core::CursorKind cursor(float x, float y) const override {
        const auto cell = cell_at(x, y);
        if (!cell) return warpline_core::CursorKind::Arrow;
        if (cell->second == 4) return warpline_core::CursorKind::ResizeUpDown;
        return cell->second == 1 ? warpline_core::CursorKind::Arrow : warpline_core::CursorKind::PointingHand;
    }

    Reply input(const warpline_core::RawKind& event, EditorState& state) override {
        if (const auto* p = std::get_if<raw::Press>(&event)) return press(*p, state);
        if (const auto* m = std::get_if<raw::Move>(&event)) {
            if (!drag_) return Reply::nothing();
            const auto& spec = state.model().table()[drag_->param];
            const float travel = std::clamp(drag_->start - (m->y - drag_->y) / DEPTH_DRAG, 0.0f, 1.0f);
            state.model()
                .edit(warpline_model::EditOrigin::editor)
                .set(drag_->param, spec.denormalize(travel));
            state.flush_engine();
            return Reply::redraw();
        }
        if (std::holds_alternative<raw::Release>(event) || std::holds_alternative<raw::FocusLost>(event)) {
            end_drag(state);
            return Reply::redraw();
        }
        return Reply::nothing();
    }

    warpline::PanelUpdate update(EditorState& state) override {
        auto now = values(state);
        if (now == seen_) return warpline::PanelUpdate::nothing();
        seen_ = std::move(now);
        return warpline::PanelUpdate::whole();
    }

private:
    struct Drag {
        std::uint32_t param;
        float start;
        float y;
    };

    static std::vector<float> values(const EditorState& state) {
        const auto v = state.model().values();
        const auto first = v.begin() + faceplate::MATRIX_FIRST;
        return {first, first + faceplate::MATRIX_COUNT};
    }

    Rect cell_rect(std::uint32_t slot, std::size_t column) const {
        float x = rect_.x + 1;
        for (std::size_t c = 0; c < column; ++c) x += COLUMNS[c].width;
        return {x, rect_.y + 1 + ROW_H * static_cast<float>(slot + 1), COLUMNS[column].width, ROW_H};
    }

    std::optional<std::pair<std::uint32_t, std::size_t>> cell_at(float x, float y) const {
        for (std::uint32_t slot = 0; slot < param::MOD_SLOTS; ++slot)
            for (std::size_t c = 0; c < COLUMNS.size(); ++c)
                if (cell_rect(slot, c).contains(x, y)) return std::pair{slot, c};
        return std::nullopt;
    }

    void end_drag(EditorState& state) {
        if (!drag_) return;
        state.model().edit(warpline_model::EditOrigin::editor).end(drag_->param);
        state.flush_engine();
        drag_.reset();
    }

    Reply press(const raw::Press& p, EditorState& state) {
        end_drag(state);
        const auto cell = cell_at(p.x, p.y);
        if (!cell) return Reply::nothing();
        const auto [slot, column] = *cell;
        const Cell c = row(slot)[column];
        switch (c.kind) {
        case Cell::Kind::Toggle:
            state.set(c.param, state.model().value(c.param) >= 0.5f ? 0.0f : 1.0f);
            break;
        case Cell::Kind::Clear:
            clear(state, slot);
            break;
        case Cell::Kind::Value: {
            auto edit = state.model().edit(warpline_model::EditOrigin::editor);
            edit.begin(c.param);
            state.flush_engine();
            drag_ = Drag{c.param, edit.get_normalized(c.param), p.y};
            break;
        }
        case Cell::Kind::Choice:
            return Reply::open(menu(state, slot, c.param, cell_rect(slot, column)));
        case Cell::Kind::Text:
            return Reply::nothing();
        }
        return Reply::redraw();
    }

    std::unique_ptr<warpline::list::List> menu(EditorState& state, std::uint32_t slot, std::uint32_t p,
                                               const Rect& cell) const {
        const auto labels = state.model().table()[p].labels();
        std::vector<std::string> items(labels.begin(), labels.end());
        std::vector<std::uint8_t> tags;
        for (std::uint32_t i = 0; i < items.size(); ++i)
            tags.push_back(ruled_out(state.model(), slot, p, i) ? 1 : 0);
        const float h =
            std::min(static_cast<float>(items.size()) * warpline::list::ROW + 6, state.layout().size.h - 4);
        const float y = std::clamp(cell.y + cell.h, 2.0f, state.layout().size.h - 2 - h);
        auto list = std::make_unique<warpline::list::List>(
            Rect{cell.x, y, std::max(cell.w, 110.0f), h}, std::move(items),
            [slot, p](std::size_t row, EditorState& s) {
                choose(s, slot, p, static_cast<std::uint32_t>(row));
                return Reply::close();
            });
        list->set_tags(std::move(tags));
        list->centre_on(nearest_index(state.model().value(p)));
        return list;
    }

    void draw_row(warpline_core::Canvas& canvas, const warpline_core::Transform& transform,
                  std::uint32_t slot) {
        const auto& t = warpline::theme::current();
        std::array<float, 7> s{};
        std::copy_n(seen_.begin() + slot * param::MOD_FIELDS, s.size(), s.begin());
        const bool on = s[param::MOD_ON] >= 0.5f;
        const auto colour = on && s[param::MOD_DEPTH] != 0.0f && in_scope(s) ? t.text : t.text_faint;
        const Row cells = row(slot);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const Rect r = cell_rect(slot, c);
            const Cell& cell = cells[c];
            switch (cell.kind) {
            case Cell::Kind::Toggle: {
                const Rect box{r.cx() - 5, r.cy() - 5, 10, 10};
                warpline::dialog::fill_rounded(canvas, box, on ? t.emphasis : t.scroll_thumb, transform);
                break;
            }
            case Cell::Kind::Text:
            case Cell::Kind::Clear:
                warpline::dialog::label(canvas, cell.text, r, r.x + 6, colour, transform);
                break;
            case Cell::Kind::Choice:
            case Cell::Kind::Value: {
                const float v = s[cell.param - param::mod(slot, param::MOD_ON)];
                warpline::dialog::label(canvas, PARAMS[cell.param].format(v), r, r.x + 4, colour, transform);
                break;
            }
            }
        }
    }

    static std::uint32_t nearest_index(float v) { return warpline_model::nearest_index(v); }

    Rect rect_;
    std::vector<float> seen_;
    std::optional<Drag> drag_;
};

} // namespace

std::unique_ptr<warpline::Panel> panel(EditorState& state) {
    return std::make_unique<Panel>(state);
}

} // namespace gorwick::matrix
