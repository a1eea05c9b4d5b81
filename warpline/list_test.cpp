/*
 * Drives a real `List` through its public input method and checks the replies, the scroll position
 * and the rows reported to the callback. The fixture's default box gives a visible area 94 units
 * high starting at y 13, and most expected numbers follow from that and the 18-unit row. Event
 * positions are computed from the list's current scroll, so they must be taken again after
 * anything that moves it. The last test renders to a picture and counts pixels by colour instead.
 */
#include "warpline/list.h"
#include "warpline/panels_test.h"

#include <gtest/gtest.h>

namespace warpline::list {
namespace {

using namespace warpline::testing;

std::vector<std::string> rows(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("Row " + std::to_string(i));
    return out;
}

// Records each chosen row. The callback captures the fixture, so a list made here must not outlive
// it.
struct Lists : ::testing::Test {
    Editor editor;
    std::vector<std::size_t> chosen;
    std::unique_ptr<List> make(std::size_t n, Rect rect = {10, 10, 120, 100}) {
        return std::make_unique<List>(rect, rows(n), [this](std::size_t row, EditorState&) {
            chosen.push_back(row);
            return Reply::close();
        });
    }
    Reply send(List& l, const RawKind& e) { return l.input(e, editor.state); }
    // The middle of row i as laid out now.
    static float row_y(const List& l, std::size_t i) { return l.top() + i * ROW - l.scroll() + ROW / 2; }
};

TEST_F(Lists, ShortListHasNoBarAndIgnoresTheWheel) {
    auto l = make(3);
    EXPECT_FALSE(l->bar());
    // Three rows take 54 of the 94 units. The overflow is negative, `set_scroll` clamps to 0, and
    // the unchanged scroll gives an empty reply.
    EXPECT_TRUE(send(*l, wheel(50, 40, -3)).is<Reply::Nothing>());
    EXPECT_EQ(l->scroll(), 0);
}

TEST_F(Lists, ChoosesOnlyWhenReleasedOverThePressedRow) {
    auto l = make(5);
    EXPECT_TRUE(send(*l, press(50, row_y(*l, 2))).is<Reply::Redraw>());
    EXPECT_EQ(l->current(), 2u);
    // The press has already made row 2 current, but a release on another row chooses nothing and
    // also drops the press. The next attempt therefore needs a press of its own.
    EXPECT_TRUE(send(*l, release(50, row_y(*l, 3))).is<Reply::Nothing>());
    EXPECT_TRUE(chosen.empty());
    send(*l, press(50, row_y(*l, 2)));
    EXPECT_TRUE(send(*l, release(50, row_y(*l, 2))).is<Reply::Close>());
    EXPECT_EQ(chosen, std::vector<std::size_t>{2});
    // Below the last row and outside the box nothing is pressed.
    EXPECT_TRUE(send(*l, press(50, row_y(*l, 5))).is<Reply::Nothing>());
    // The middle of a sixth row would be at y 112, under the box's lower edge at 110.
    EXPECT_TRUE(send(*l, release(50, row_y(*l, 5))).is<Reply::Nothing>());
    EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(Lists, KeyboardNavigationKeepsTheCurrentRowInView) {
    auto l = make(20); // visible 94: five whole rows
    EXPECT_TRUE(send(*l, key(Key::ARROW_DOWN)).is<Reply::Redraw>());
    EXPECT_EQ(l->current(), 0u);
    send(*l, key(Key::END));
    EXPECT_EQ(l->current(), 19u);
    // The last row is aligned to the bottom of the view: 360 - 94 = 266.
    EXPECT_FLOAT_EQ(l->scroll(), 20 * ROW - l->visible());
    send(*l, key(Key::HOME));
    EXPECT_EQ(l->current(), 0u);
    EXPECT_EQ(l->scroll(), 0);
    send(*l, key(Key::PAGE_DOWN));
    EXPECT_EQ(l->current(), 5u);
    // Five whole rows make a page, so row 0 leads to row 5. Its lower edge at 108 lies 14 units
    // below the view, which is how far the list scrolls.
    EXPECT_FLOAT_EQ(l->scroll(), 6 * ROW - l->visible());
    send(*l, key(Key::ARROW_UP));
    EXPECT_EQ(l->current(), 4u);
    // Row 4 is less than a page from the start, so the move stops at row 0 instead of wrapping
    // below zero.
    send(*l, key(Key::PAGE_UP));
    EXPECT_EQ(l->current(), 0u);
    send(*l, key(Key::ARROW_UP));
    EXPECT_EQ(l->current(), 0u);
    EXPECT_TRUE(send(*l, key(Key::ENTER)).is<Reply::Close>());
    EXPECT_EQ(chosen, std::vector<std::size_t>{0});
    EXPECT_TRUE(send(*l, key(Key::ESCAPE)).is<Reply::Nothing>());

    // With no current row Enter has nothing to choose, and the first Page Down selects row 0
    // rather than moving a page.
    auto fresh = make(20);
    EXPECT_TRUE(send(*fresh, key(Key::ENTER)).is<Reply::Nothing>());
    send(*fresh, key(Key::PAGE_DOWN));
    EXPECT_EQ(fresh->current(), 0u);
    auto empty = make(0);
    EXPECT_TRUE(send(*empty, key(Key::ARROW_DOWN)).is<Reply::Nothing>());
    EXPECT_FALSE(empty->current());
}

TEST_F(Lists, PageDownInAHundredHighViewMovesFiveRows) {
    auto l = make(30, {0, 0, 100, 106});
    // Gives the list a current row first, because paging without one would stop at row 0. The
    // visible 100 units hold 5.5 rows, which count as 5.
    send(*l, key(Key::ARROW_DOWN));
    send(*l, key(Key::PAGE_DOWN));
    EXPECT_EQ(l->current(), 5u);
}

TEST_F(Lists, ScrollBarGeometryWheelPagingAndThumbDrag) {
    auto big = make(1000);
    ASSERT_TRUE(big->bar());
    // The proportional length would be 94 * 90 / 18000 = 0.47, so the minimum applies.
    EXPECT_EQ(big->bar()->thumb_len, 16);
    auto l = make(20);
    const ScrollBar b = *l->bar();
    EXPECT_EQ(b.x, 10 + 120 - 8);
    EXPECT_FLOAT_EQ(b.thumb_len, 94 * 90 / 360.0f);
    EXPECT_EQ(b.thumb_top, l->top() + 2);

    EXPECT_TRUE(send(*l, wheel(50, 40, -2)).is<Reply::Redraw>());
    EXPECT_EQ(l->scroll(), 36);
    // Ten rows up from 36 would be negative and is clamped to 0.
    send(*l, wheel(50, 40, 10));
    EXPECT_EQ(l->scroll(), 0);

    // A press below the thumb pages down by the visible height less one row.
    EXPECT_TRUE(send(*l, press(b.x + 2, l->top() + 90)).is<Reply::Redraw>());
    EXPECT_FLOAT_EQ(l->scroll(), 94 - ROW);
    EXPECT_TRUE(chosen.empty());
    // The scroll goes 76, 152, 228 and then 266, cut from 304. The thumb's lower end stays above
    // the pressed point throughout, so each press pages and none starts a drag.
    for (int i = 0; i < 3; ++i) send(*l, press(b.x + 2, l->top() + 90));
    EXPECT_FLOAT_EQ(l->scroll(), l->overflow());
    send(*l, press(b.x + 2, l->top() + 3));
    EXPECT_FLOAT_EQ(l->scroll(), l->overflow() - (94 - ROW));

    // Dragging the thumb over the whole track scrolls from one end to the other.
    l->set_scroll(0);
    const ScrollBar at0 = *l->bar();
    // The thumb is held 3 units below its top. Only the distance moved from there counts, so the
    // offset is carried into the next position.
    send(*l, press(at0.x + 2, at0.thumb_top + 3));
    // Half of the 66.5 units of travel is 33.25, which scrolls half of the 266 overflow, 133.
    EXPECT_TRUE(send(*l, move(at0.x + 2, at0.thumb_top + 3 + (90 - at0.thumb_len) / 2)).is<Reply::Redraw>());
    EXPECT_NEAR(l->scroll(), l->overflow() / 2, 1e-3);
    send(*l, move(at0.x + 2, 1000));
    EXPECT_FLOAT_EQ(l->scroll(), l->overflow());
    // The release is far outside the box, yet it still ends the drag.
    EXPECT_TRUE(send(*l, release(at0.x + 2, 1000)).is<Reply::Redraw>());
    EXPECT_TRUE(chosen.empty());
}

TEST_F(Lists, HoverDamagesTheOldAndNewRows) {
    auto l = make(5);
    const auto r = send(*l, move(50, row_y(*l, 1)));
    ASSERT_TRUE(r.is<Reply::Damage>());
    // No row was hovered before, so only the new one is damaged.
    EXPECT_EQ(std::get<Reply::Damage>(r.value).rects.size(), 1u);
    EXPECT_TRUE(send(*l, move(60, row_y(*l, 1))).is<Reply::Nothing>());
    const auto r2 = send(*l, move(50, row_y(*l, 2)));
    ASSERT_TRUE(r2.is<Reply::Damage>());
    const auto& rects = std::get<Reply::Damage>(r2.value).rects;
    ASSERT_EQ(rects.size(), 2u);
    // The row left comes first, then the row entered. Without a bar both are 118 wide, the box
    // less one unit on each side.
    EXPECT_EQ(rects[0], (Rect{11, 13 + ROW, 118, ROW}));
    EXPECT_EQ(rects[1], (Rect{11, 13 + 2 * ROW, 118, ROW}));
    EXPECT_EQ(l->cursor(50, row_y(*l, 2)), CursorKind::PointingHand);
    EXPECT_EQ(l->cursor(50, row_y(*l, 7)), CursorKind::Arrow);
}

TEST_F(Lists, DrawsRowsIconsAndTheScrollBar) {
    auto l = make(12, {10, 10, 140, 120});
    // Rows beyond the end of the tags count as tag 0.
    l->set_tags({0, 1});
    std::vector<std::size_t> painted;
    l->set_icon_painter(
        [&](Canvas& c, const Rect& r, std::size_t row, warpline_core::Colour colour, const Transform& t) {
            painted.push_back(row);
            c.fill(warpline_core::rounded_rect(r, 2), colour, t);
        });
    // Asks for 54 - 48 = 6, so row 0 is partly cut off at the top and its icon is skipped.
    l->centre_on(3);
    send(*l, move(50, row_y(*l, 4)));
    Picture pic(170, 150, 2);
    pic.draw(*l);
    pic.save("list");
    // Only rows whose icon fits vertically get one.
    EXPECT_FALSE(painted.empty());
    // An icon starts 3 units into its row and is 12 high, hence 15.
    for (std::size_t row : painted)
        EXPECT_LE(l->top() + row * ROW - l->scroll(), l->top() + l->visible() - 15);
    // The current row is filled with the selection colour across to the bar.
    EXPECT_GT(pic.reddish({12, row_y(*l, 3) - 8, 100, 16}), 500);
    // Row 4 is hovered, and the hover colour must not be taken for the selection.
    EXPECT_EQ(pic.reddish({12, row_y(*l, 4) - 8, 100, 16}), 0);
    // Tag 1 draws its text and icon faint.
    EXPECT_EQ(pic.bright({12, row_y(*l, 1) - 8, 100, 16}, 200), 0);
    EXPECT_GT(pic.bright({12, row_y(*l, 2) - 8, 100, 16}, 200), 50);
    const ScrollBar b = *l->bar();
    EXPECT_GT(pic.bright({b.x, b.thumb_top + 1, 5, b.thumb_len - 2}, 80), 0);
}

} // namespace
} // namespace warpline::list
