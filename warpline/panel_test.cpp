/*
 * Checks how replies combine, how a box is inset, what a panel answers by default, and how the
 * overlay and widget adapters forward to the objects they hold. Replies can own panels, so a count
 * of living probes shows that the losing panel is destroyed as well as which reply won. The live
 * meter and scope are fed through `refresh` directly, which needs no editor state. Their pictures
 * are then inspected to show that the drawing uses what was last taken.
 */
#include "warpline/panel.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace warpline {
namespace {

// Counts how many of its kind are alive, so a test can see which panel a combined reply kept.
struct Probe final : Panel {
    // Shared by all probes, so a test that checks it must have destroyed its own before the next
    // check.
    static inline int alive = 0;
    int tag;
    Rect area{10, 10, 40, 20};
    explicit Probe(int t) : tag(t) { ++alive; }
    ~Probe() override { --alive; }
    Rect rect() const override { return area; }
    void draw(Canvas&, const Transform&) override {}
    CursorKind cursor(float, float) const override { return CursorKind::PointingHand; }
    Reply input(const RawKind&, EditorState&) override { return Reply::redraw(); }
};

// Turns a reply into a short string that a table can compare. Damage lists the left edge of each
// rectangle in order, and Open and Replace show the probe's tag, or "?" when the panel is not a
// probe.
std::string describe(const Reply& r) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Reply::Nothing>)
                return "nothing";
            else if constexpr (std::is_same_v<T, Reply::Redraw>)
                return "redraw";
            else if constexpr (std::is_same_v<T, Reply::Close>)
                return "close";
            else if constexpr (std::is_same_v<T, Reply::Damage>) {
                std::string s = "damage";
                for (const Rect& rect : v.rects) s += " " + std::to_string(static_cast<int>(rect.x));
                return s;
            } else {
                const auto* p = dynamic_cast<const Probe*>(v.panel.get());
                return std::string(std::is_same_v<T, Reply::Open> ? "open " : "replace ") +
                       (p ? std::to_string(p->tag) : "?");
            }
        },
        r.value);
}

TEST(ReplyAnd, CombinesTwoSteps) {
    const auto damage = [](std::initializer_list<float> xs) {
        std::vector<Rect> rects;
        for (float x : xs) rects.push_back({x, 0, 1, 1});
        return Reply::damage(rects);
    };
    // Holds functions rather than replies, because a reply that may own a panel cannot be copied
    // out of an initializer list.
    struct Case {
        Reply (*first)();
        Reply (*second)();
        const char* result;
    };
    // Panels are made inside the cases so that each combination owns fresh ones.
    static const auto d1 = [] { return Reply::damage({{1, 0, 1, 1}}); };
    static const auto d2 = [] { return Reply::damage({{2, 0, 1, 1}, {3, 0, 1, 1}}); };
    // The rows cover both orders where order matters: Close then Open stays a close, while Open
    // then Close keeps the open. An empty reply gives way to the other side, and damage survives
    // only beside damage or an empty reply.
    const Case cases[] = {
        {d1, d2, "damage 1 2 3"},
        {Reply::redraw, d2, "redraw"},
        {d1, Reply::redraw, "redraw"},
        {d1, Reply::close, "close"},
        {Reply::close, [] { return Reply::open(std::make_unique<Probe>(1)); }, "close"},
        {[] { return Reply::open(std::make_unique<Probe>(1)); }, Reply::close, "open 1"},
        {[] { return Reply::replace(std::make_unique<Probe>(1)); },
         [] { return Reply::open(std::make_unique<Probe>(2)); }, "replace 1"},
        {Reply::redraw, [] { return Reply::replace(std::make_unique<Probe>(2)); }, "replace 2"},
        {Reply::nothing, Reply::redraw, "redraw"},
        {Reply::nothing, d2, "damage 2 3"},
        {d1, Reply::nothing, "damage 1"},
        {Reply::redraw, Reply::nothing, "redraw"},
        {Reply::nothing, Reply::nothing, "nothing"},
    };
    for (const Case& c : cases) {
        {
            // The inner scope destroys the result before the count is checked for zero. Inside it
            // one probe at most may live, the winner's, since the arguments are gone once this
            // statement ends.
            const Reply r = Reply::and_(c.first(), c.second());
            EXPECT_EQ(describe(r), c.result);
            EXPECT_LE(Probe::alive, 1) << c.result << ": the panel of the losing reply is dropped";
        }
        EXPECT_EQ(Probe::alive, 0) << c.result;
    }
    // Adding an empty damage changes nothing: the result still holds the one rectangle.
    EXPECT_EQ(describe(Reply::and_(damage({4}), damage({}))), "damage 4");
}

TEST(ReplyAnd, DecisiveReplies) {
    EXPECT_FALSE(Reply::nothing().decisive());
    EXPECT_FALSE(Reply::redraw().decisive());
    // Even an empty damage is a kind of its own, and it does not touch the panel stack.
    EXPECT_FALSE(Reply::damage({}).decisive());
    EXPECT_TRUE(Reply::close().decisive());
    EXPECT_TRUE(Reply::open(std::make_unique<Probe>(0)).decisive());
    EXPECT_TRUE(Reply::replace(std::make_unique<Probe>(0)).decisive());
}

TEST(BoxedOpaque, InsetByThreeWhenLargerThanSix) {
    struct Case {
        Rect rect;
        std::optional<Rect> opaque;
    };
    // A side of exactly 6 would leave nothing between the two 3-unit borders, so it has no opaque
    // area, and one such side is enough. At 7 by 7 a single unit remains, moved in by 3 from the
    // corner. A NaN width fails the comparison and also gives none.
    const Case cases[] = {
        {{0, 0, 6, 6}, std::nullopt},
        {{0, 0, 100, 6}, std::nullopt},
        {{0, 0, 6, 100}, std::nullopt},
        {{10, 20, 7, 7}, Rect{13, 23, 1, 1}},
        {{10, 20, 200, 100}, Rect{13, 23, 194, 94}},
        {{0, 0, std::numeric_limits<float>::quiet_NaN(), 50}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(boxed_opaque(c.rect), c.opaque) << c.rect.w << "x" << c.rect.h;
}

TEST(PanelDefaults, AndTheOverlayThatShowsAPanel) {
    // Unlike the probe, this panel reports an opaque area, so the overlay's switch has something
    // to hide or pass on.
    struct Boxed final : Panel {
        Rect rect() const override { return {0, 0, 50, 40}; }
        void draw(Canvas&, const Transform&) override {}
        CursorKind cursor(float, float) const override { return CursorKind::Arrow; }
        Reply input(const RawKind&, EditorState&) override { return Reply::nothing(); }
        std::optional<Rect> opaque() const override { return boxed_opaque(rect()); }
    };
    Probe probe(0);
    // Calls go through the base type, and the probe overrides neither of these methods, so the
    // defaults answer.
    const Panel& p = probe;
    EXPECT_EQ(p.opaque(), std::nullopt);
    EXPECT_FALSE(p.takes_text({warpline_core::Key{'a'}, {}, true}));

    auto boxed = std::make_shared<Boxed>();
    panel::Drawn shown(boxed, false);
    EXPECT_EQ(shown.rect(), boxed->rect());
    EXPECT_EQ(shown.opaque(), std::nullopt) << "the editor has not allowed the opaque area";
    shown.set_use_opaque(true);
    // The 50 by 40 box loses 3 units on each side: 44 by 34 is left.
    EXPECT_EQ(shown.opaque(), (Rect{3, 3, 44, 34}));
}

TEST(EditorWidgetDrawn, DrawsThroughTheEditorWidget) {
    // Keeps a copy of the state it was given, so the test can tell that the adapter passed on the
    // caller's state and not a fresh one.
    struct Painter final : EditorWidget {
        int draws = 0;
        ControlState seen;
        bool update(EditorState&) override { return false; }
        void draw(Canvas&, const Rect&, const Transform&, const ControlState& s) override {
            ++draws;
            seen = s;
        }
    };
    auto painter = std::make_shared<Painter>();
    widget::Drawn drawn(painter);
    // Sixteen pixels of four bytes each, which makes the 16-byte row length passed to the canvas.
    std::vector<std::uint8_t> px(4 * 4 * 4);
    Canvas canvas({px.data(), 4, 4, 16});
    ControlState state;
    state.hovered = true;
    // Drawn through the base class, as a holder of plain widgets would do it.
    warpline_core::Widget& w = drawn;
    w.draw(canvas, {0, 0, 4, 4}, Transform{}, state);
    EXPECT_EQ(painter->draws, 1);
    EXPECT_TRUE(painter->seen.hovered);
    EXPECT_FALSE(w.draws_dimmed());
}

// Bright pixels a widget painted in a small picture.
int painted(EditorWidget& w, float width, float height) {
    warpline_core::Image image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    {
        Canvas canvas(image.span());
        w.draw(canvas, {0, 0, width, height}, Transform{}, ControlState{});
        canvas.pixels();
    }
    int n = 0;
    for (std::size_t i = 0; i < image.bytes.size(); i += 4)
        n += std::max({image.bytes[i], image.bytes[i + 1], image.bytes[i + 2]}) > 120;
    return n;
}

TEST(LiveMeter, TakesItsControlsLevelsOnlyWhenTheSequenceMoves) {
    using warpline_core::MeterState;
    std::vector<MeterState> meters(2);
    // This entry comes first and belongs to another control. With its different sequence it would
    // show up at once if the meter took the wrong entry.
    meters[0].control = {3};
    meters[0].shown = {2, {0, 0}, {0, 0}};
    meters[0].sequence = 9;
    meters[1].control = {7};
    // The null source is never called, because the test uses `refresh` and not `update`.
    LiveMeter live(warpline_core::MeterStyle{}, {7}, nullptr);

    EXPECT_TRUE(live.refresh(meters)) << "nothing seen yet, even at sequence 0";
    // The brightness with default levels, as a baseline for the comparison below.
    const int dark = painted(live, 9, 107);
    EXPECT_FALSE(live.refresh(meters));

    // Changes the levels without moving the sequence, which is the sole sign of news the meter
    // looks at.
    meters[1].shown = {2, {0, 0}, {0, 0}};
    EXPECT_FALSE(live.refresh(meters)) << "same sequence: the new levels are not looked at";
    meters[1].sequence = 1;
    EXPECT_TRUE(live.refresh(meters));
    // The drawing reads the same cell that `refresh` writes, so no further call is needed between
    // the two.
    EXPECT_GT(painted(live, 9, 107), dark) << "the meter draws what was taken";

    // A control without an entry runs through the whole list and reports no change, even on its
    // first look.
    LiveMeter stray(warpline_core::MeterStyle{}, {5}, nullptr);
    EXPECT_FALSE(stray.refresh(meters)) << "no meter state for the control";
}

TEST(LiveScope, TakesTheWindowWhenTheFrameCounterMoves) {
    warpline_core::ScopeFeed feed;
    LiveScope live(warpline_core::ScopeStyle{}, nullptr);
    // The first look takes the feed whatever its counter says, since nothing has been seen yet.
    // The second finds the same counter and takes nothing.
    EXPECT_TRUE(live.refresh(feed));
    EXPECT_FALSE(live.refresh(feed));
    feed.window.assign(1024, 1.0f);
    feed.frames = 1;
    EXPECT_TRUE(live.refresh(feed));
    // Overwrites the feed's samples but leaves the counter at 1. The scope holds its own copy, so
    // the picture below must still show the samples at +1.
    feed.window.assign(1024, -1.0f);
    EXPECT_FALSE(live.refresh(feed));
    // The trace lies along the top edge (inset by its width), as the window taken says.
    warpline_core::Image image(40, 20);
    {
        Canvas canvas(image.span());
        live.draw(canvas, {0, 0, 40, 20}, Transform{}, ControlState{});
        canvas.pixels();
    }
    // The fourth byte tells painted from empty: near the top the trace has covered the pixel,
    // while near the bottom, where samples of -1 would lie, it is still 0.
    EXPECT_GT(image.at(20, 1)[3], 100);
    EXPECT_EQ(image.at(20, 18)[3], 0);
}

} // namespace
} // namespace warpline
