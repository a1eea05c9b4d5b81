/*
 * Drives a Table through its public calls with synthetic events and checks the replies, parameter
 * values, undo steps and rectangles that come back. The fixture owns one editor, and the tests
 * build tables on it with `make`, push events through `send`, then read the effect from the
 * editor's model or the table. A table picks up outside changes only when `refresh` or `update`
 * runs, so tests that flip `dim` or set a value call one of them before looking at the result.
 */
#include "warpline/panels_test.h"
#include "warpline/table.h"

#include <gtest/gtest.h>

namespace warpline::table {
namespace {

using namespace warpline::testing;

// Parameters of the fixture table: 0 shape (5 choices), 1 twenty choices, 2 toggle, 3 depth 0..1.
struct Tables : ::testing::Test {
    // Tables are locals of the test bodies, so they die before this member. That order matters
    // because ending a drag in the destructor goes through a pointer to the editor state.
    Editor editor;
    bool dim = false;
    int pressed = 0;

    // The default height of 110 leaves 110 - 2 - 20 = 88 for rows: three rows need 60 and fit,
    // while twelve need 240 and must scroll. The rows all show the same parameters 0, 2 and 3, so
    // one value change touches each of them.
    std::unique_ptr<Table> make(std::size_t rows = 3, Rect rect = {20, 20, 400, 110}) {
        std::vector<Column> columns{{"On", 30}, {"Shape", 90}, {"Depth", 110}, {"", 60}, {"Note", 80}};
        std::vector<Row> list;
        for (std::size_t i = 0; i < rows; ++i) {
            Row r;
            r.cells = {cell::Toggle{2}, cell::Choice{0}, cell::Amount{3},
                       cell::Button{"Clear", [this](EditorState&) { ++pressed; }}, cell::Status{}};
            // Row 1 alone has rules, which leaves rows 0 and 2 as controls for dimming and status.
            if (i == 1) {
                r.dim_when = [this](const EditorState&) { return dim; };
                r.ruled_out = [](const EditorState&, std::uint32_t, std::size_t choice) {
                    return choice == 4;
                };
                r.status = [](const EditorState& s) -> std::optional<std::string> {
                    if (s.model().value(3) > 0.9f) return "Too deep";
                    return std::nullopt;
                };
            }
            list.push_back(std::move(r));
        }
        return std::make_unique<Table>(rect, std::move(columns), std::move(list), editor.state);
    }
    Reply send(Table& t, const RawKind& e) { return t.input(e, editor.state); }
    static RawKind at(const Rect& r, bool shift = false) { return press(r.cx(), r.cy(), shift); }
    float value(std::uint32_t p) const { return editor.state.model().value(p); }
};

// The first refresh is empty because the constructor already took the state as its baseline.
// Flipping `dim` then concerns row 1 alone, so `update` names just that row's rectangle.
TEST_F(Tables, RefreshFindsRowsWhoseValuesDimmingOrStatusChanged) {
    auto t = make();
    EXPECT_TRUE(t->refresh(editor.state).empty());
    EXPECT_TRUE(t->update(editor.state).kind == PanelUpdate::Kind::Nothing);

    dim = true;
    const PanelUpdate u = t->update(editor.state);
    ASSERT_EQ(u.kind, PanelUpdate::Kind::Rects);
    EXPECT_EQ(u.rects, std::vector<Rect>{t->row_rect(1)});
    EXPECT_TRUE(t->dimmed(1));

    // Parameter 3 has a cell in all three rows, so all are reported, and 0.95 also passes the 0.9
    // limit of row 1's status. The next refresh is empty because the new look has been stored.
    editor.state.set(3, 0.95f);
    EXPECT_EQ(t->refresh(editor.state), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(t->status(1), "Too deep");
    EXPECT_TRUE(t->refresh(editor.state).empty());
}

TEST_F(Tables, DimmedRowsAreDrawnFaint) {
    auto t = make();
    Picture lit(440, 150, 2);
    lit.draw(*t);
    lit.save("table");
    dim = true;
    // Drawing uses the dimming stored by the last update, so without this call the second picture
    // would still show row 1 lit.
    t->update(editor.state);
    Picture faint(440, 150, 2);
    faint.draw(*t);
    const Rect label = t->cell_rect(1, 1);
    EXPECT_GT(lit.bright(label, 200), 20);
    EXPECT_EQ(faint.bright(label, 200), 0);
    // Row 0 has no dimming rule and must look the same in both pictures, which shows that the
    // fading is confined to its row.
    EXPECT_EQ(faint.bright(t->cell_rect(0, 1), 200), lit.bright(t->cell_rect(0, 1), 200));
}

TEST_F(Tables, AmountDragsAreOneUndoStepEach) {
    struct Case {
        bool shift;
        float dx;
        float expected;
    };
    // A plain drag changes the value by 1/300 per unit and a shift drag by 1/3000: 0.25 - 30/300 =
    // 0.15 and 0.25 + 300/3000 = 0.35. The other two cases run past an end and stop at 1 and 0.
    const Case cases[] = {{false, 300, 1.0f}, {true, 300, 0.35f}, {false, -30, 0.15f}, {false, -1000, 0.0f}};
    for (const Case& c : cases) {
        editor.state.set(3, 0.25f);
        auto t = make();
        // Counted after the reset to 0.25, so that edit cannot be mistaken for a step of the drag.
        const std::size_t before = editor.undo_steps();
        const Rect cell = t->cell_rect(0, 2);
        EXPECT_TRUE(send(*t, at(cell)).is<Reply::Redraw>());
        // Two moves are sent per drag so that the single undo step below proves they were merged
        // into one gesture.
        RawKind m = raw::Move{{c.shift, false, false, false}, cell.cx() + c.dx / 2, cell.cy()};
        EXPECT_TRUE(send(*t, m).is<Reply::Nothing>());
        m = raw::Move{{c.shift, false, false, false}, cell.cx() + c.dx, cell.cy()};
        send(*t, m);
        // The release lies far outside the cell, yet it must end the drag that began there.
        EXPECT_TRUE(send(*t, release(0, 0)).is<Reply::Redraw>());
        EXPECT_NEAR(value(3), c.expected, 1e-5) << c.dx << (c.shift ? " shift" : "");
        EXPECT_EQ(editor.undo_steps(), before + 1);
    }
    editor.state.undo();
    EXPECT_FLOAT_EQ(value(3), 0.25f);

    // A table closed mid-drag, or losing the focus, still ends the gesture.
    for (const bool close : {true, false}) {
        // The move of 60 takes the value to 0.25 + 60/300 = 0.45. The undo must bring it back to
        // 0.25 in one step, whichever way the drag was cut short.
        auto t = make();
        const Rect cell = t->cell_rect(0, 2);
        send(*t, at(cell));
        send(*t, move(cell.cx() + 60, cell.cy()));
        if (close)
            t.reset();
        else
            EXPECT_TRUE(send(*t, raw::FocusLost{}).is<Reply::Redraw>());
        EXPECT_FALSE(editor.state.model().gesture_open(3));
        EXPECT_TRUE(editor.state.undo());
        EXPECT_FLOAT_EQ(value(3), 0.25f);
    }
}

TEST_F(Tables, WheelNudgesAmountsAndScrollsElsewhere) {
    auto t = make(12);
    const Rect amount = t->cell_rect(0, 2);
    // One notch over an amount adds 0.01. With shift held, the following event of -2 takes off
    // just 0.001.
    send(*t, wheel(amount.cx(), amount.cy(), 1));
    EXPECT_NEAR(value(3), 0.26f, 1e-6);
    send(*t, wheel(amount.cx(), amount.cy(), -2, true));
    EXPECT_NEAR(value(3), 0.259f, 1e-6);
    const Rect label = t->cell_rect(0, 1);
    // Over a cell that is not an amount the wheel scrolls the rows, 20 per notch, and a negative
    // delta moves down.
    EXPECT_TRUE(send(*t, wheel(label.cx(), label.cy(), -2)).is<Reply::Redraw>());
    EXPECT_EQ(t->scroll(), 40);
    // A huge delta stops at content minus visible height, 240 - 88 = 152. From there another notch
    // down changes nothing, so no redraw is asked for.
    send(*t, wheel(label.cx(), t->rows_top() + 2, -100));
    EXPECT_EQ(t->scroll(), 12 * 20 - t->visible());
    EXPECT_TRUE(send(*t, wheel(label.cx(), t->rows_top() + 2, -1)).is<Reply::Nothing>());
}

TEST_F(Tables, TogglesButtonsCloseBoxAndCursors) {
    auto t = make();
    send(*t, at(t->cell_rect(0, 0)));
    EXPECT_EQ(value(2), 1);
    // Rows 0 and 2 toggle the same parameter, so the second press switches it off again, and each
    // press is an undo step of its own.
    send(*t, at(t->cell_rect(2, 0)));
    EXPECT_EQ(value(2), 0);
    EXPECT_EQ(editor.undo_steps(), 2u);
    EXPECT_TRUE(send(*t, at(t->cell_rect(1, 3))).is<Reply::Redraw>());
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(send(*t, at(t->close_box())).is<Reply::Close>());
    EXPECT_TRUE(send(*t, press(30, 24)).is<Reply::Nothing>()); // the header

    const auto cur = [&](const Rect& r) { return t->cursor(r.cx(), r.cy()); };
    EXPECT_EQ(cur(t->close_box()), CursorKind::PointingHand);
    EXPECT_EQ(cur(t->cell_rect(0, 0)), CursorKind::PointingHand);
    EXPECT_EQ(cur(t->cell_rect(0, 1)), CursorKind::PointingHand);
    EXPECT_EQ(cur(t->cell_rect(0, 2)), CursorKind::ResizeLeftRight);
    EXPECT_EQ(cur(t->cell_rect(0, 4)), CursorKind::Arrow);
    EXPECT_EQ(t->cursor(30, 24), CursorKind::Arrow);

    // Nothing was hovered before, so only the close box is damaged. The next move damages two
    // places, the one left behind and the one entered.
    const Reply over = send(*t, move(t->close_box().cx(), t->close_box().cy()));
    ASSERT_TRUE(over.is<Reply::Damage>());
    EXPECT_EQ(std::get<Reply::Damage>(over.value).rects, std::vector<Rect>{t->close_box()});
    const Reply cellhover = send(*t, move(t->cell_rect(0, 2).cx(), t->cell_rect(0, 2).cy()));
    EXPECT_EQ(std::get<Reply::Damage>(cellhover.value).rects,
              (std::vector<Rect>{t->close_box(), t->cell_rect(0, 2)}));
}

TEST_F(Tables, ChoiceMenusOpenWhereTheyFitAndChooseThroughAnEdit) {
    auto t = make(3, {20, 20, 400, 300});
    Reply r = send(*t, at(t->cell_rect(1, 1)));
    ASSERT_TRUE(r.is<Reply::Open>());
    // The menu is owned by the reply, so `r` has to stay alive while this pointer is used.
    auto* menu = dynamic_cast<list::List*>(std::get<Reply::Open>(r.value).panel.get());
    ASSERT_NE(menu, nullptr);
    const Rect cell = t->cell_rect(1, 1);
    // The menu hangs 1 below the cell and is 5 * 18 + 6 = 96 high for the five choices.
    EXPECT_EQ(menu->rect(), (Rect{cell.x, cell.y + cell.h + 1, 100, 5 * 18 + 6}));
    EXPECT_EQ(menu->current(), 2u);
    // Row 1 rules out choice 4, which reaches the menu as tag 1, while permitted choices carry 0.
    EXPECT_EQ(menu->tag(4), 1);
    EXPECT_EQ(menu->tag(3), 0);
    // The highlight starts on the current choice 2, so one step down and Enter store 3 as a single
    // undo step.
    menu->input(key(Key::ARROW_DOWN), editor.state);
    EXPECT_TRUE(menu->input(key(Key::ENTER), editor.state).is<Reply::Close>());
    EXPECT_EQ(value(0), 3);
    EXPECT_EQ(editor.undo_steps(), 1u);

    // A cell near the table's bottom opens its menu upwards, ending 1 above the cell.
    auto low = make(5, {20, 20, 400, 130});
    // Row 4 starts 80 below the top of the rows, and the 96 high menu no longer fits between it
    // and the table's bottom.
    const Rect last = low->cell_rect(4, 1);
    Reply up = send(*low, at(last));
    const Rect m = std::get<Reply::Open>(up.value).panel->rect();
    EXPECT_EQ(m.y + m.h, last.y - 1);
    EXPECT_EQ(m.h, 5 * 18 + 6);

    // Near the right edge the menu is pushed inside the table.
    auto narrow = make(1, {20, 20, 120, 110});
    // The cell starts some 30 into a table 120 wide, so a menu 100 wide would stick out and must
    // shift left until it ends 2 inside the edge.
    const Rect right = narrow->cell_rect(0, 1);
    const Rect n = std::get<Reply::Open>(send(*narrow, at(right)).value).panel->rect();
    EXPECT_FLOAT_EQ(n.x + n.w, 20 + 120 - 2);
}

TEST_F(Tables, ChoiceWithRunsItsOwnAction) {
    std::vector<std::size_t> chosen;
    auto action = std::make_shared<std::function<void(EditorState&, std::size_t)>>(
        [&](EditorState&, std::size_t i) { chosen.push_back(i); });
    Row row;
    row.cells = {cell::ChoiceWith{1, action}};
    Table t({10, 10, 200, 200}, {{"Many", 120}}, {std::move(row)}, editor.state);
    Reply r = t.input(at(t.cell_rect(0, 0)), editor.state);
    auto& menu = *std::get<Reply::Open>(r.value).panel;
    // End goes to the last of the twenty choices, index 19. Enter hands that index to the action,
    // and parameter 1 keeps its 0 because no plain edit is made.
    menu.input(key(Key::END), editor.state);
    menu.input(key(Key::ENTER), editor.state);
    EXPECT_EQ(chosen, std::vector<std::size_t>{19});
    EXPECT_EQ(value(1), 0);
}

// A NaN fails ordinary comparisons and can slip through a clamp, and an infinite wheel delta must
// be ignored instead of driving the value to its limit.
TEST_F(Tables, NonFiniteInputLeavesValuesAndScrollAlone) {
    auto t = make(12);
    const float nan = std::nanf(""), inf = INFINITY;
    const Rect amount = t->cell_rect(0, 2);
    for (const RawKind& e : {wheel(amount.cx(), amount.cy(), nan), wheel(amount.cx(), amount.cy(), inf),
                             wheel(nan, nan, 1), press(nan, nan), move(nan, 40), release(nan, nan)})
        send(*t, e);
    // A drag is really open here, so the NaN position reaches the drag arithmetic and not just the
    // hit test.
    send(*t, at(amount));
    send(*t, move(nan, amount.cy()));
    send(*t, release(0, 0));
    EXPECT_FLOAT_EQ(value(3), 0.25f);
    EXPECT_EQ(t->scroll(), 0);

    // Ten rows in a box 60 high give the list room to scroll, so a bad delta could show up in its
    // offset.
    list::List l({0, 0, 100, 60}, std::vector<std::string>(10, "x"), nullptr);
    for (const RawKind& e : {wheel(10, 10, nan), wheel(10, 10, -inf), press(nan, nan), move(nan, nan)})
        l.input(e, editor.state);
    EXPECT_TRUE(std::isfinite(l.scroll()));
}

} // namespace
} // namespace warpline::table
