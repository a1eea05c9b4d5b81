/*
 * Tests the dialogs, the drawing helpers they share, and the Prompt object through which a dialog
 * can ask for text. Events go straight to a panel's input and the test reads the Reply, so a Close
 * is just a returned value and the same panel can be used again after it. The fixture shares its
 * folder, its list of saves and its fail switch with the dialog, so a test can change them while
 * the dialog is in use. Layout is checked with exact numbers, drawing by measuring bright or
 * reddish areas of a picture.
 */
#include "warpline/dialog.h"
#include "warpline/list.h"
#include "warpline/panels_test.h"

#include <gtest/gtest.h>

namespace warpline::dialog {
namespace {

using namespace warpline::testing;

// Shows nothing: it keeps the latest reply so that a test can answer when it likes, even after the
// prompt is gone.
struct Sheet final : TextPrompt {
    std::optional<PromptReply> reply;
    int asked = 0, dismissed = 0;
    CancelHandle prompt(std::string_view, std::string_view, PromptReply r) override {
        ++asked;
        reply = std::move(r);
        // The handle's callback captures this Sheet, so the Sheet must outlive every prompt
        // started on it.
        return CancelHandle([this] { ++dismissed; });
    }
};

TEST(Prompts, AnswersArriveOnceAndLateAnswersAreDropped) {
    Sheet sheet;
    {
        Prompt p = Prompt::start(sheet, "Name", "Init");
        EXPECT_TRUE(p.answer().is_pending());
        sheet.reply->send(PromptAnswer::with("Bass"));
        // The first answer wins; a second one sent before the prompt is read does not replace it.
        sheet.reply->send(PromptAnswer::with("Lead"));
        EXPECT_EQ(p.answer(), PromptAnswer::with("Bass"));
    }
    // An answered prompt has nothing left to dismiss, so destroying it does not run the handle's
    // callback.
    EXPECT_EQ(sheet.dismissed, 0);
    {
        Prompt p = Prompt::start(sheet, "Name", "Init");
        // Moving hands the dismissal over: both objects die at the end of this block, yet the
        // count below is 1, not 2.
        Prompt moved = std::move(p);
        EXPECT_EQ(sheet.dismissed, 0);
    }
    EXPECT_EQ(sheet.dismissed, 1);
    // The panel and its prompt are gone: the sheet's answer goes nowhere.
    sheet.reply->send(PromptAnswer::with("late"));

    // A sheet that cannot be shown answers at once and leaves nothing to dismiss.
    struct NoWindow final : TextPrompt {
        int dismissed = 0;
        CancelHandle prompt(std::string_view, std::string_view, PromptReply r) override {
            // The answer is sent before the handle is even returned, so Prompt must cope with a
            // reply that arrives while it is still starting.
            r.send(PromptAnswer::cancelled());
            return CancelHandle([this] { ++dismissed; });
        }
    } none;
    {
        Prompt p = Prompt::start(none, "Name", "");
        EXPECT_EQ(p.answer(), PromptAnswer::cancelled());
    }
    EXPECT_EQ(none.dismissed, 0);
}

TEST(SharedDrawing, CentredOverStaysInsideTheBounds) {
    struct Case {
        Rect anchor;
        Rect expected;
    };
    // The box is 100 by 60. The first anchor's centre is (110, 110), giving 60 and 80. The third
    // would start at (785, 414) but is held at 842 - 2 - 100 = 740 and 448 - 2 - 60 = 386. The
    // last starts at 50.25 and 70.25 and lands on whole units.
    const Case cases[] = {
        {{100, 100, 20, 20}, {60, 80, 100, 60}},
        {{0, 0, 4, 4}, {2, 2, 100, 60}},
        {{830, 440, 10, 8}, {740, 386, 100, 60}},
        {{100.25f, 100.25f, 0, 0}, {50, 70, 100, 60}},
    };
    for (const Case& c : cases) EXPECT_EQ(centred_over(c.anchor, 100, 60, 842, 448), c.expected);
    // Bounds smaller than the box keep it at 2.
    EXPECT_EQ(centred_over({10, 10, 4, 4}, 100, 60, 50, 50), (Rect{2, 2, 100, 60}));
}

TEST(SharedDrawing, WrapBreaksAtBlanksAndCutsOnlyWordsWiderThanALine) {
    const std::string word(60, 'W');
    struct Case {
        std::string text;
        float width;
        // Left unset where the number of lines depends on how wide the font draws the characters;
        // the width and the content are still checked.
        std::optional<std::size_t> lines;
    };
    const Case cases[] = {
        {"", 100, 0},
        {"Saved \u201cPad\u201d", 200, 1},
        {"Couldn't export: no file dialog program found (install zenity or kdialog)", 200, 2},
        {"Couldn't export: no file dialog program found (install zenity or kdialog)", 96, 4},
        {word, 100, std::nullopt},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 12, std::nullopt},
    };
    auto& text = warpline_text::shared_text();
    for (const Case& c : cases) {
        const auto lines = wrap(c.text, c.width);
        if (c.lines) {
            EXPECT_EQ(lines.size(), *c.lines) << c.text;
        }
        std::string joined;
        for (const auto& l : lines) {
            EXPECT_LE(text.width(warpline_text::shared_face(), l, 11, 1), c.width) << l;
            // Lines broken at a blank lose that blank, so it is put back here. A text with no
            // blank can only have been cut inside its word, and its pieces are joined directly.
            joined += (joined.empty() || c.text.find(' ') == std::string::npos ? "" : " ") + l;
        }
        EXPECT_EQ(joined, c.text) << "nothing lost or broken inside a character";
    }
    EXPECT_GT(wrap(word, 100).size(), 2u);
}

struct Dialogs : ::testing::Test {
    Editor editor;
    Reply send(Panel& p, const RawKind& e) { return p.input(e, editor.state); }
    // Presses the centre of a rectangle, which keeps the tests independent of edge handling.
    static RawKind at(const Rect& r) { return press(r.cx(), r.cy()); }
};

TEST_F(Dialogs, ConfirmButtonsAndKeys) {
    int confirmed = 0;
    Confirm c({100, 100, 260, 90}, "Delete \u201CPad\u201D?", "Delete", [&](EditorState&) {
        ++confirmed;
        return Reply::close();
    });
    const Rect cancel = button_rect(c.rect(), 0), ok = button_rect(c.rect(), 1);
    // The buttons are 72 by 22, end 10 inside the right and bottom edges and are 6 apart: the
    // right one starts at 360 - 10 - 72 = 278, the left one at 278 - 6 - 72 = 200.
    EXPECT_EQ(cancel, (Rect{200, 158, 72, 22}));
    EXPECT_EQ(ok, (Rect{278, 158, 72, 22}));
    EXPECT_TRUE(send(c, press(275, 169)).is<Reply::Redraw>()); // the gap between the buttons
    EXPECT_TRUE(send(c, press(120, 120)).is<Reply::Redraw>());
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(send(c, at(cancel)).is<Reply::Close>());
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(send(c, at(ok)).is<Reply::Close>());
    EXPECT_TRUE(send(c, key(Key::ENTER)).is<Reply::Close>());
    // One from the press on the button and one from Enter; neither Cancel nor the presses beside
    // the buttons ran the action.
    EXPECT_EQ(confirmed, 2);
    // Confirm does not act on Escape itself.
    EXPECT_TRUE(send(c, key(Key::ESCAPE)).is<Reply::Nothing>());

    const Reply over = send(c, move(ok.cx(), ok.cy()));
    ASSERT_TRUE(over.is<Reply::Damage>());
    // Nothing was hovered before, so only the button being entered needs drawing again.
    EXPECT_EQ(std::get<Reply::Damage>(over.value).rects, std::vector<Rect>{ok});
    EXPECT_TRUE(send(c, move(ok.cx() + 1, ok.cy())).is<Reply::Nothing>());
    const Reply across = send(c, move(cancel.cx(), cancel.cy()));
    // Going from one button to the other damages both, the one left first.
    EXPECT_EQ(std::get<Reply::Damage>(across.value).rects, (std::vector<Rect>{ok, cancel}));
    EXPECT_EQ(c.cursor(cancel.cx(), cancel.cy()), CursorKind::PointingHand);
    EXPECT_EQ(c.cursor(120, 120), CursorKind::Arrow);
    // The opaque part is 3 smaller on each side: 260 - 6 = 254 and 90 - 6 = 84.
    EXPECT_EQ(c.opaque(), (Rect{103, 103, 254, 84}));

    Picture pic(460, 290, 2);
    pic.draw(c);
    pic.save("confirm");
    // The confirm button is the default one, filled with the selection colour; Cancel is not.
    EXPECT_GT(pic.reddish(ok), 1000);
    EXPECT_EQ(pic.reddish(cancel), 0);
}

// Builds SaveAs dialogs whose save is recorded and then fails or closes according to `fail`, which
// is read at the time of the save.
struct SaveFixture : Dialogs {
    SaveAs::Folder folder = std::make_shared<std::optional<std::string>>();
    std::vector<std::pair<std::string, std::optional<std::string>>> saves;
    bool fail = true;
    std::unique_ptr<SaveAs> make(Rect rect = {200, 100, 300, 110}) {
        return std::make_unique<SaveAs>(rect, "Init", std::vector<std::string>{"Bass", "Keys"}, folder,
                                        [this](const std::string& name, const std::optional<std::string>& f,
                                               EditorState&) -> warpline_model::Result<Reply> {
                                            // Recorded before the outcome is decided, so failed
                                            // attempts count in `saves` too.
                                            saves.emplace_back(name, f);
                                            if (fail)
                                                return warpline_model::Error{"A preset named \u201C" + name +
                                                                             "\u201D already exists"};
                                            return Reply::close();
                                        });
    }
};

TEST_F(SaveFixture, FailedSaveShowsItsMessageAndStaysOpen) {
    auto d = make({200, 100, 280, 130});
    // Typing replaces the initial "Init" instead of adding to it, as the text checked below shows.
    send(*d, chr(U'P'));
    send(*d, chr(U'a'));
    send(*d, chr(U'd'));
    EXPECT_EQ(d->name().text(), "Pad");
    EXPECT_TRUE(send(*d, at(button_rect(d->rect(), 1))).is<Reply::Redraw>());
    ASSERT_TRUE(d->error());
    EXPECT_EQ(*d->error(), "A preset named \u201CPad\u201D already exists");
    EXPECT_EQ(d->error_lines(), std::vector<std::string>{*d->error()});
    EXPECT_EQ(d->rect(), (Rect{200, 100, 280, 130})) << "one line needs no more room";
    Picture pic(520, 260, 2);
    pic.draw(*d);
    pic.save("save_as_error");
    // The message starts 62 below the dialog's top, at 162; the buttons start at 230 - 10 - 22 =
    // 198.
    EXPECT_GT(pic.bright({210, 162, 200, 14}, 200), 50); // the message above the buttons

    fail = false;
    EXPECT_TRUE(send(*d, key(Key::ENTER)).is<Reply::Close>());
    // The failed attempt and the one by Enter. No folder was chosen, so the second carries
    // nullopt.
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[1], (std::pair<std::string, std::optional<std::string>>{"Pad", std::nullopt}));
    EXPECT_TRUE(send(*d, at(button_rect(d->rect(), 0))).is<Reply::Close>());
    // Level with the buttons but left of both, since Cancel starts at x = 320: it redraws and
    // saves nothing.
    EXPECT_TRUE(send(*d, press(210, 220)).is<Reply::Redraw>());
    EXPECT_EQ(saves.size(), 2u);
}

TEST_F(Dialogs, LongMessagesAreWrappedWholeAndTheirDialogsGrow) {
    const std::string path = "could not write \u201c/home/someone/.local/share/Tandry Labs/Poly-Gorwick/"
                             "Presets/A Folder With A Long Name/A Preset With A Long Name Too.preset\u201d: "
                             "Permission denied";
    SaveAs d({281, 159, 280, 130}, "x", {}, nullptr,
             [&](const std::string&, const std::optional<std::string>&,
                 EditorState&) -> warpline_model::Result<Reply> { return warpline_model::Error{path}; });
    send(d, key(Key::ENTER));
    ASSERT_GT(d.error_lines().size(), 2u);
    // The standard height has 32 for the message, and the dialog grows by what the lines need
    // beyond that. Five lines take 70, so the height becomes 168: they end at 62 + 70 = 132 and
    // the buttons start at 168 - 32 = 136.
    EXPECT_EQ(d.rect().h, 130 + static_cast<float>(d.error_lines().size()) * LINE - 32);
    // Growing downwards must still leave 2 free at the bottom of the 448 high editor.
    EXPECT_LE(d.rect().y + d.rect().h, 448 - 2);
    // The band of the last line, which would be the first to be lost if the dialog grew too
    // little.
    const Rect last{d.rect().x + 10,
                    d.rect().y + 62 + (static_cast<float>(d.error_lines().size()) - 1) * LINE,
                    d.rect().w - 20, LINE};
    EXPECT_LT(last.y + last.h, button_rect(d.rect(), 0).y) << "the buttons moved down below it";
    // Checked below and above normal size, because text is measured and clipped at the zoom it is
    // drawn with.
    for (const float zoom : {0.75f, 2.0f}) {
        Picture pic(842, 448, zoom);
        pic.draw(d);
        EXPECT_GT(pic.bright(last, 200), 5) << zoom;
    }

    const std::string name(64, 'N');
    Confirm c({291, 187, 260, 74}, "Delete \u201c" + name + "\u201d and its 12 presets?", "Delete", nullptr);
    EXPECT_GE(c.lines().size(), 2u);
    // The given height already holds two lines; a third would make it 74 + 14 = 88.
    EXPECT_EQ(c.rect().h, 74 + std::max(static_cast<float>(c.lines().size()) - 2, 0.0f) * LINE);
    Picture pic(842, 448, 1);
    pic.draw(c);
    pic.save("confirm_long");
    const Rect second{c.rect().x + 10, c.rect().y + 10 + LINE, c.rect().w - 20, LINE};
    EXPECT_GT(pic.bright(second, 200), 5);
}

TEST_F(SaveFixture, FolderMenuChoosesAFolderOrNone) {
    auto d = make({200, 100, 280, 130});
    Reply r = send(*d, at(d->folder_box()));
    ASSERT_TRUE(r.is<Reply::Open>());
    // The pointer is borrowed: the menu belongs to `r`, which must stay alive while it is used.
    auto* menu = dynamic_cast<list::List*>(std::get<Reply::Open>(r.value).panel.get());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->items(), (std::vector<std::string>{"Uncategorised", "Bass", "Keys"}));
    EXPECT_EQ(menu->current(), 0u);
    // The folder box is {262, 138, 208, 20}. The menu takes its x and width and starts 1 below it,
    // at 159, with 18 for each of three rows and 6 more.
    EXPECT_EQ(menu->rect(), (Rect{262, 159, 208, 3 * 18 + 6}));
    menu->input(key(Key::END), editor.state);
    EXPECT_TRUE(menu->input(key(Key::ENTER), editor.state).is<Reply::Close>());
    // The menu writes to the shared folder value, so the dialog sees the choice without being
    // told.
    EXPECT_EQ(d->folder(), "Keys");

    Reply again = send(*d, at(d->folder_box()));
    auto* second = dynamic_cast<list::List*>(std::get<Reply::Open>(again.value).panel.get());
    EXPECT_EQ(second->current(), 2u);
    second->input(key(Key::HOME), editor.state);
    second->input(key(Key::ENTER), editor.state);
    // Row 0 stores no folder at all, not the text "Uncategorised".
    EXPECT_EQ(d->folder(), std::nullopt);
}

TEST_F(SaveFixture, FolderMenuOpensBelowOnlyWhenItEndsAboveTheButtons) {
    struct Case {
        std::size_t folders;
        bool below;
    };
    // What decides is the dialog's bottom edge at 280. The menu would start at 209: three rows end
    // at 269 and fit, four would end at 287, so that menu goes above the box.
    for (const Case c : {Case{2, true}, Case{3, false}, Case{9, false}}) {
        SaveAs d({200, 150, 280, 130}, "x", std::vector<std::string>(c.folders, "F"), folder, nullptr);
        const Rect box = d.folder_box();
        const Rect m = std::get<Reply::Open>(send(d, at(box)).value).panel->rect();
        // One row is added for "Uncategorised", and at most eight are shown; nine folders make ten
        // rows, of which eight fit the height of 150.
        EXPECT_EQ(m.h, float(std::min<std::size_t>(c.folders + 1, 8)) * 18 + 6) << c.folders;
        if (c.below)
            EXPECT_EQ(m.y, box.y + box.h + 1) << c.folders;
        else
            EXPECT_EQ(m.y + m.h, box.y - 1) << c.folders;
    }
}

TEST_F(SaveFixture, DrawsUncategorisedWhenNoFolderIsChosen) {
    auto d = make();
    Picture none(520, 240, 2);
    none.draw(*d);
    none.save("save_as");
    *folder = "Bass";
    Picture bass(520, 240, 2);
    bass.draw(*d);
    const Rect text{268, 140, 120, 16};
    // The longer word leaves more bright pixels than "Bass". The dialog was not rebuilt in
    // between, so it reads the shared folder on each draw.
    EXPECT_GT(none.bright(text, 200), bass.bright(text, 200));
}

TEST_F(SaveFixture, NativeSheetAsksOnceAndACancelKeepsTheDialogOpen) {
    auto sheet = std::make_shared<Sheet>();
    auto d = make();
    editor.state.set_text_prompt(sheet);
    EXPECT_TRUE(d->takes_text({}));
    // The first poll is what puts the sheet up; from then on the dialog stops asking for keys
    // itself.
    EXPECT_TRUE(d->poll(editor.state).is<Reply::Nothing>());
    EXPECT_FALSE(d->takes_text({}));
    EXPECT_EQ(sheet->asked, 1);
    sheet->reply->send(PromptAnswer::cancelled());
    EXPECT_TRUE(d->poll(editor.state).is<Reply::Nothing>());
    // A second poll after the cancel must not ask again, or the user could never get rid of the
    // sheet.
    EXPECT_TRUE(d->poll(editor.state).is<Reply::Nothing>());
    EXPECT_EQ(sheet->asked, 1);

    // A press on the name field asks again; the answer saves.
    EXPECT_TRUE(send(*d, at(d->name().rect())).is<Reply::Redraw>());
    EXPECT_EQ(sheet->asked, 2);
    fail = false;
    sheet->reply->send(PromptAnswer::with("Strings"));
    // The answer is picked up by poll, which saves under that name and passes on the reply of the
    // save.
    EXPECT_TRUE(d->poll(editor.state).is<Reply::Close>());
    EXPECT_EQ(saves.back().first, "Strings");
}

} // namespace
} // namespace warpline::dialog
