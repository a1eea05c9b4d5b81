/*
 * Drives a TextField with key, pointer, clipboard and prompt events and checks its text, caret,
 * anchor, scroll, replies and drawn pixels. The Field fixture holds the editor state, the
 * clipboard and the list of committed texts that the tests share. Most events go through send into
 * TextField::input; the prompt test calls poll instead and answers a sheet by hand. A new field
 * starts with its whole text selected, so a test that needs a bare caret presses Home or End
 * first, or typing would replace the text.
 */
#include "warpline/panels_test.h"
#include "warpline/textfield.h"

#include <gtest/gtest.h>

namespace warpline::textfield {
namespace {

using namespace warpline::testing;

// An in-memory clipboard; an empty optional means that it holds no text.
struct Board final : Clipboard {
    std::optional<std::string> held;
    std::optional<std::string> text() override { return held; }
};

struct Field : ::testing::Test {
    Editor editor;
    std::shared_ptr<Board> board = std::make_shared<Board>();
    // Refers into the Board above, so board has to be declared first and must not be replaced
    // during a test.
    std::optional<std::string>& clipboard = board->held;
    Field() { editor.state.set_clipboard(board); }
    std::vector<std::string> commits;

    // The commit callback captures the fixture and records the text before it closes, so commits
    // shows both that Enter or a prompt answer arrived and with what text.
    std::unique_ptr<TextField> make(std::string_view text, Rect rect = {20, 20, 160, 20}) {
        auto f = std::make_unique<TextField>(rect, text, [this](const std::string& t, EditorState&) {
            commits.push_back(t);
            return Reply::close();
        });
        return f;
    }
    Reply send(TextField& f, const RawKind& e) { return f.input(e, editor.state); }
    // Sends one event per scalar value, so an 'é' is a single key.
    void type(TextField& f, std::u32string_view s) {
        for (char32_t c : s) send(f, chr(c));
    }
};

TEST_F(Field, StartsFullySelectedAndTypingReplacesTheText) {
    auto f = make("Init");
    // The caret is at 4 and the anchor at 0, so 'x' replaces characters 0 to 4 and both indices
    // end at 1.
    EXPECT_EQ(f->cursor_index(), 4u);
    EXPECT_EQ(f->anchor_index(), 0u);
    EXPECT_TRUE(send(*f, chr(U'x')).is<Reply::Redraw>());
    EXPECT_EQ(f->text(), "x");
    EXPECT_EQ(f->cursor_index(), 1u);
    EXPECT_EQ(f->anchor_index(), 1u);
}

TEST_F(Field, NeverGrowsBeyondSixtyFourCharacters) {
    auto f = make(std::string(64, 'a'));
    send(*f, key(Key::END));
    send(*f, chr(U'b'));
    EXPECT_EQ(f->text(), std::string(64, 'a'));
    // Selecting the last character makes room: the selection goes first, leaving 63, and then 'b'
    // fits as the 64th.
    send(*f, key(Key::ARROW_LEFT, shift()));
    send(*f, chr(U'b'));
    EXPECT_EQ(f->text(), std::string(63, 'a') + "b");

    auto wide = make("");
    // 'é' takes two bytes in UTF-8, so this shows that the limit counts characters: 64 of them are
    // 128 bytes.
    type(*wide, std::u32string(70, U'é'));
    EXPECT_EQ(wide->len(), 64u);
    wide->set_text(std::string(100, 'z'));
    EXPECT_EQ(wide->len(), 64u);
}

TEST_F(Field, PasteTrimsTheEndsTurnsControlsIntoSpacesAndStopsAtTheLimit) {
    auto f = make("Init");
    // Trimming leaves "a\tb" and the tab becomes a space, which gives three characters that
    // replace the selected "Init".
    clipboard = "  a\tb  ";
    EXPECT_TRUE(send(*f, chr(U'v', {false, false, true, false})).is<Reply::Redraw>());
    EXPECT_EQ(f->text(), "a b");
    EXPECT_EQ(f->cursor_index(), 3u);

    // Three characters are already there and the caret is behind them, so 61 of the 80 fit.
    clipboard = std::string(80, 'q');
    // Paste must work with 'v' under the third modifier flag and with a capital 'V' under the
    // fourth.
    send(*f, chr(U'V', {false, false, false, true}));
    EXPECT_EQ(f->len(), 64u);
    EXPECT_EQ(f->text().substr(0, 3), "a b");

    clipboard.reset();
    EXPECT_TRUE(send(*f, chr(U'v', {false, false, true, false})).is<Reply::Nothing>());
    // Other shortcuts are not typed.
    EXPECT_TRUE(send(*f, chr(U'z', {false, false, true, false})).is<Reply::Nothing>());
    EXPECT_EQ(f->len(), 64u);
}

TEST_F(Field, EditingAndCaretKeys) {
    // Each case sends its keys to a fresh "abcd" with everything selected, caret 4 and anchor 0,
    // and then compares text, caret and anchor. The name only labels a failure.
    struct Case {
        const char* name;
        std::vector<RawKind> keys;
        std::string text;
        std::size_t cursor, anchor;
    };
    const Modifiers cmd{false, false, false, true};
    // In "shift+left extends, left collapses", End puts both indices at 4, shift+left moves the
    // caret to 3, and the plain left then collapses to the selection's start at 3 instead of
    // stepping on to 2.
    const Case cases[] = {
        {"backspace at 0 changes nothing", {key(Key::HOME), key(Key::BACKSPACE)}, "abcd", 0, 0},
        {"backspace deletes the selection", {key(Key::BACKSPACE)}, "", 0, 0},
        {"backspace before the caret", {key(Key::END), key(Key::BACKSPACE)}, "abc", 3, 3},
        {"delete after the caret", {key(Key::HOME), key(Key::DELETE)}, "bcd", 0, 0},
        {"delete at the end changes nothing", {key(Key::END), key(Key::DELETE)}, "abcd", 4, 4},
        {"left collapses a selection to its start", {key(Key::ARROW_LEFT)}, "abcd", 0, 0},
        {"right collapses a selection to its end", {key(Key::ARROW_RIGHT)}, "abcd", 4, 4},
        {"shift+left extends, left collapses",
         {key(Key::END), key(Key::ARROW_LEFT, shift()), key(Key::ARROW_LEFT)},
         "abcd",
         3,
         3},
        {"shift+left from a caret", {key(Key::END), key(Key::ARROW_LEFT, shift())}, "abcd", 3, 4},
        {"left stops at 0", {key(Key::HOME), key(Key::ARROW_LEFT)}, "abcd", 0, 0},
        {"shift+home keeps the anchor", {key(Key::END), key(Key::HOME, shift())}, "abcd", 0, 4},
        {"up and down go to the ends", {key(Key::ARROW_UP), key(Key::ARROW_DOWN)}, "abcd", 4, 4},
        {"command+a selects all", {key(Key::HOME), chr(U'a', cmd)}, "abcd", 4, 0},
        {"typing in the middle", {key(Key::HOME), key(Key::ARROW_RIGHT), chr(U'X')}, "aXbcd", 2, 2},
        {"control characters are not typed", {key(Key::END), chr(U'\x7f'), chr(U'\x85')}, "abcd", 4, 4},
    };
    for (const Case& c : cases) {
        auto f = make("abcd");
        // Redraw is expected even from keys that change nothing, such as backspace at 0 or a
        // control character.
        for (const auto& k : c.keys) EXPECT_TRUE(send(*f, k).is<Reply::Redraw>()) << c.name;
        EXPECT_EQ(f->text(), c.text) << c.name;
        EXPECT_EQ(f->cursor_index(), c.cursor) << c.name;
        EXPECT_EQ(f->anchor_index(), c.anchor) << c.name;
    }
    auto f = make("abcd");
    // These keys give Nothing, unlike the editing keys above, and leave the text alone.
    for (Key k : {Key::ESCAPE, Key::TAB, Key::PAGE_UP, Key::PAGE_DOWN})
        EXPECT_TRUE(send(*f, key(k)).is<Reply::Nothing>());
    EXPECT_TRUE(send(*f, raw::KeyInput{Key{U'x'}, {}, false}).is<Reply::Nothing>());
    EXPECT_EQ(f->text(), "abcd");
}

TEST_F(Field, MultiByteCharactersAreOnePositionEach) {
    // The four characters take 1, 2, 3 and 4 bytes in UTF-8, so any index counted in bytes would
    // show up here.
    auto f = make("né→😀");
    EXPECT_EQ(f->len(), 4u);
    EXPECT_EQ(f->cursor_index(), 4u);
    send(*f, key(Key::END));
    send(*f, key(Key::BACKSPACE));
    EXPECT_EQ(f->text(), "né→");
    // The caret goes from 3 to 2, then shift+left selects the 'é' between 1 and 2, which 'ß'
    // replaces, leaving the caret at 2.
    send(*f, key(Key::ARROW_LEFT));
    send(*f, key(Key::ARROW_LEFT, shift()));
    send(*f, chr(U'ß'));
    EXPECT_EQ(f->text(), "nß→");
    EXPECT_EQ(f->cursor_index(), 2u);
}

TEST_F(Field, EnterCommitsTheTextWithTheOwnersReply) {
    auto f = make("Pad");
    // Without End the 's' would replace the selected "Pad" instead of following it.
    send(*f, key(Key::END));
    send(*f, chr(U's'));
    EXPECT_TRUE(send(*f, key(Key::ENTER)).is<Reply::Close>());
    EXPECT_EQ(commits, std::vector<std::string>{"Pads"});
}

TEST_F(Field, PointerPlacesTheCaretAndDragsASelection) {
    auto f = make("abcdefgh");
    // The text begins 6 units inside the box, and x_of measures from there; this short text is not
    // scrolled.
    const float x0 = f->rect().x + 6;
    // The press lands just right of position 2 and the move just left of position 6. Both must
    // snap to the nearest position; rounding down would give 5 for the second.
    EXPECT_TRUE(send(*f, press(x0 + f->x_of(2) + 0.4f, 30)).is<Reply::Redraw>());
    EXPECT_EQ(f->cursor_index(), 2u);
    EXPECT_EQ(f->anchor_index(), 2u);
    EXPECT_TRUE(send(*f, move(x0 + f->x_of(6) - 0.4f, 30)).is<Reply::Damage>());
    EXPECT_EQ(f->cursor_index(), 6u);
    EXPECT_EQ(f->anchor_index(), 2u);
    // A release ends the drag even outside the box, so the next move is ignored.
    EXPECT_TRUE(send(*f, release(0, 0)).is<Reply::Nothing>());
    EXPECT_TRUE(send(*f, move(x0, 30)).is<Reply::Nothing>());
    // Starts another drag, which losing the focus must end; otherwise the move to x0 would take
    // the caret to 0.
    send(*f, press(x0 + f->x_of(6) - 0.4f, 30, true));
    send(*f, raw::FocusLost{});
    EXPECT_TRUE(send(*f, move(x0, 30)).is<Reply::Nothing>());
    EXPECT_EQ(f->cursor_index(), 6u);
    // Shift+press keeps the anchor; far left and far right give the ends.
    send(*f, press(-100, 30, true));
    EXPECT_EQ(f->cursor_index(), 0u);
    EXPECT_EQ(f->anchor_index(), 2u);
    send(*f, press(1000, 30));
    EXPECT_EQ(f->cursor_index(), 8u);
}

TEST_F(Field, LongTextsScrollToKeepTheCaretVisible) {
    auto f = make("", {20, 20, 80, 20});
    type(*f, U"a rather long preset name");
    // The visible width is the box less 6 on either side, here 80 - 12 = 68.
    const float v = f->rect().w - 12;
    EXPECT_GT(f->scroll(), 0);
    // While typing at the end, the scroll is just enough to put the caret on the right edge.
    EXPECT_NEAR(f->scroll(), f->x_of(f->len()) - v, 1e-3);
    send(*f, key(Key::HOME));
    EXPECT_EQ(f->scroll(), 0);
    send(*f, key(Key::END));
    // Twenty of the 25 characters go. The remaining five fit the box, so the scroll has to return
    // to 0 instead of leaving the start hidden.
    for (int i = 0; i < 20; ++i) send(*f, key(Key::BACKSPACE));
    EXPECT_EQ(f->text(), "a rat");
    EXPECT_EQ(f->scroll(), 0);
}

TEST_F(Field, DrawsSelectionTextAndCaretInsideItsBox) {
    auto f = make("Init");
    Picture pic(200, 60, 2);
    pic.draw(*f);
    pic.save("textfield_selected");
    const Rect r = f->rect();
    // The whole text is selected, so the red selection must reach from the text's start to
    // position 4 and leave no red beyond it.
    const float sel_end = r.x + 6 + f->x_of(4);
    EXPECT_GT(pic.reddish({r.x + 6, r.y + 4, sel_end - r.x - 6, r.h - 8}), 40);
    EXPECT_EQ(pic.reddish({sel_end + 2, r.y + 1, r.x + r.w - sel_end - 4, r.h - 2}), 0);
    // Inside the box the fill is the theme background (24, 24, 27), outside the faceplate stays.
    EXPECT_EQ(pic.at(r.x + r.w - 4, r.y + r.h / 2), (std::array<int, 4>{27, 24, 24, 255}));
    // Pixels read blue first, which is why the background appears as 27, 24, 24.
    EXPECT_EQ(pic.at(r.x - 3, r.y + r.h / 2), (std::array<int, 4>{60, 60, 60, 255}));

    // Home collapses the selection, so no red may remain and the caret can be seen on its own.
    send(*f, key(Key::HOME));
    Picture caret(200, 60, 2);
    caret.draw(*f);
    caret.save("textfield_caret");
    EXPECT_EQ(caret.reddish({r.x, r.y, r.w, r.h}), 0);
    // The caret is a one-pixel bar at the text's left edge.
    EXPECT_GT(caret.bright({r.x + 5.5f, r.y + 4, 1, r.h - 8}, 200), 10);
}

// A native sheet that the test answers by hand.
struct Sheet final : TextPrompt {
    std::optional<PromptReply> reply;
    std::string title, initial;
    int dismissed = 0;
    // Keeps the reply so that the test can answer later; the returned handle counts each time it
    // dismisses the sheet.
    CancelHandle prompt(std::string_view t, std::string_view i, PromptReply r) override {
        title = t, initial = i, reply = std::move(r);
        return CancelHandle([this] { ++dismissed; });
    }
};

TEST_F(Field, WithANativePromptTheSheetDoesTheEditing) {
    auto sheet = std::make_shared<Sheet>();
    auto f = make("Init");
    f->set_title("Preset Name");
    editor.state.set_text_prompt(sheet);
    // Having a prompt available is not enough: the field takes text until its first poll hands the
    // editing over.
    EXPECT_TRUE(f->takes_text({}));
    EXPECT_TRUE(f->poll(editor.state).is<Reply::Nothing>());
    EXPECT_FALSE(f->takes_text({}));
    EXPECT_EQ(sheet->title, "Preset Name");
    EXPECT_EQ(sheet->initial, "Init");
    // A poll with the prompt still unanswered does nothing.
    EXPECT_TRUE(f->poll(editor.state).is<Reply::Nothing>());

    // The limit holds for prompt answers too: 70 characters are cut to 64 before the commit.
    sheet->reply->send(PromptAnswer::with(std::string(70, 'n')));
    EXPECT_TRUE(f->poll(editor.state).is<Reply::Close>());
    EXPECT_EQ(commits, std::vector<std::string>{std::string(64, 'n')});
    EXPECT_EQ(sheet->dismissed, 0);

    // A commit that keeps the field open gives a redraw; the next poll asks again.
    auto g = std::make_unique<TextField>(Rect{0, 0, 100, 20}, "x",
                                         [](const std::string&, EditorState&) { return Reply::damage({}); });
    g->poll(editor.state);
    sheet->reply->send(PromptAnswer::with("y"));
    EXPECT_TRUE(g->poll(editor.state).is<Reply::Redraw>());
    EXPECT_FALSE(g->prompt_outstanding());
    EXPECT_TRUE(g->poll(editor.state).is<Reply::Nothing>());
    EXPECT_TRUE(g->prompt_outstanding());
    // The Close must come from the field itself, because this callback only ever answers with
    // damage.
    sheet->reply->send(PromptAnswer::cancelled());
    EXPECT_TRUE(g->poll(editor.state).is<Reply::Close>());

    // Dropping the field with its sheet open dismisses the sheet.
    auto h = make("z");
    h->poll(editor.state);
    // Compared as a difference, since the earlier fields used the same sheet.
    const int before = sheet->dismissed;
    h.reset();
    EXPECT_EQ(sheet->dismissed, before + 1);
}

} // namespace
} // namespace warpline::textfield
