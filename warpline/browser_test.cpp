/*
 * Exercises the preset browser through pointer and key events, first on a small panel stack kept
 * by the fixture and once on a real EditorView. Events go to the top panel; its reply changes the
 * stack, and the browser is updated whenever nothing is open over it. Click positions are worked
 * out from the lists' current rows and scroll, so most tests name a place or preset instead of a
 * coordinate. A change made directly in the store stays unseen until the shared dirty flag is set
 * and the browser updated. Some tests also draw into a picture and measure the colours in chosen
 * rectangles.
 */
#include "warpline/browser.h"
#include "warpline/browser_menus.h"
#include "warpline/dialog.h"
#include "warpline/editor_view.h"
#include "warpline/panels_test.h"

#include <array>
#include <gtest/gtest.h>

namespace warpline::browser {
namespace {

using namespace warpline::testing;

constexpr std::string_view DEEP = "# warpline preset\nformat = 1\nname = Deep\n";
constexpr std::string_view BELL = "# warpline preset\nformat = 1\nname = Bell\n";
constexpr std::string_view SUB = "# warpline preset\nformat = 1\nname = Sub\n";
// The two "Bass" presets are kept apart by "Bell", so showing them together under one category
// proves that the browser groups entries instead of relying on their order here.
const std::array<FactoryPreset, 3> FACTORY{
    {{"Bass", "Deep", DEEP}, {"Keys", "Bell", BELL}, {"Bass", "Sub", SUB}}};
// User presets get this text unless a test passes its own. Its name line is "x", so a session name
// such as "Lead" cannot come from the text.
constexpr std::string_view USER_TEXT = "# warpline preset\nformat = 1\nname = x\n";

const Rect AREA{161, 64, 520, 320};
using MouseButton = warpline_core::MouseButton;

struct Point {
    float x, y;
};

// Records what the browser asks for instead of opening files. take_event has nothing to report, so
// an import is only counted. `shares` may be changed while a browser is open, which lets a test
// add the "Share" button.
struct FakeIo final : PresetIo {
    bool shares = false;
    std::vector<std::pair<std::string, std::string>> exported;
    int imports = 0;
    void export_file(std::string_view name, std::string_view contents) override {
        exported.emplace_back(name, contents);
    }
    void import_file() override { ++imports; }
    bool can_share() override { return shares; }
    std::optional<preset_io::Event> take_event() override { return std::nullopt; }
};

// `factory` is a span that a test can empty before open() to get a browser with user presets only.
// Both the editor state and the browser use `store`, so a test can check an action's effect there
// directly.
struct Browser : ::testing::Test {
    Editor editor;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::span<const FactoryPreset> factory{FACTORY};
    std::unique_ptr<PresetBrowser> b;
    std::vector<std::unique_ptr<Panel>> stack; // panels the browser opened, top last

    // ASSERT_TRUE inside a helper leaves only the helper; the test itself goes on with the failure
    // recorded.
    void add(std::optional<std::string> folder, std::string name, std::string_view text = USER_TEXT) {
        ASSERT_TRUE(store->write({std::move(folder), std::move(name)}, text));
    }
    // The state gets its presets and its PresetIo before the browser is constructed from it. The
    // loaded name and place are left alone, so a test may set them first to choose where the
    // browser opens. Calling this again replaces the browser but does not clear `stack`.
    PresetBrowser& open(std::shared_ptr<PresetIo> io = nullptr) {
        set_presets(editor.state, store, factory);
        editor.state.set_preset_io(std::move(io));
        b = std::make_unique<PresetBrowser>(AREA, store, factory, editor.state);
        return *b;
    }
    // Sends an event to the top panel, applying the reply to the stack as the editor view would.
    Reply send(const RawKind& e) {
        // The reply is applied only after input() has returned, because applying it may destroy
        // the very panel that handled the event. For Open and Replace the panel is moved onto the
        // stack, so the returned reply still tells its kind but no longer holds a panel.
        Panel& top = stack.empty() ? static_cast<Panel&>(*b) : *stack.back();
        Reply r = top.input(e, editor.state);
        apply(r);
        return r;
    }
    void apply(Reply& r) {
        if (auto* o = std::get_if<Reply::Open>(&r.value)) {
            stack.push_back(std::move(o->panel));
        } else if (auto* p = std::get_if<Reply::Replace>(&r.value)) {
            // Replace swaps the top panel, so a menu that leads to a confirmation leaves the stack
            // as deep as before.
            if (!stack.empty()) stack.pop_back();
            // A Close that comes from the browser itself finds the stack empty and pops nothing.
            stack.push_back(std::move(p->panel));
        } else if (r.is<Reply::Close>() && !stack.empty()) {
            stack.pop_back();
        }
        // Updating only when nothing covers the browser means that a menu's outcome arrives once
        // the last panel has closed.
        if (stack.empty()) b->update(editor.state);
    }
    void type(std::string_view text) {
        for (char c : text) send(chr(static_cast<unsigned char>(c)));
    }
    // Gives the middle of a row 18 high, allowing for scrolling: row 2 of an unscrolled list is at
    // top + 36 + 9. A row scrolled out of view gives a point outside the list.
    Point row_point(const list::List& l, std::size_t row) const {
        return {l.rect().x + 40, l.top() + 18 * static_cast<float>(row) + 9 - l.scroll()};
    }
    std::size_t place_row(const Place& p) const {
        // The kind is checked too, so a header or the "+ New Folder" row cannot match through its
        // place. Without a match the failure is recorded and row 0 is returned, so the test goes
        // on with a wrong row instead of an invalid index.
        for (std::size_t i = 0; i < b->rows().size(); ++i)
            if (b->rows()[i].kind == PlaceRow::Kind::Place && b->rows()[i].place == p) return i;
        ADD_FAILURE() << "no row for " << place_name(p);
        return 0;
    }
    // Finds the first entry of that name in the list as it now stands. Look the row up again after
    // a change of place, a search or a rebuild.
    std::size_t entry_row(std::string_view name) const {
        for (std::size_t i = 0; i < b->entries().size(); ++i)
            if (b->entries()[i].name == name) return i;
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }
    // Press and release are sent separately. If the press opens a panel, the release goes to that
    // panel, which is why tests that check a newly opened menu send the press alone.
    void click(Point p, MouseButton button = MouseButton::Left) {
        send(raw::Press{{}, p.x, p.y, button});
        send(raw::Release{{}, p.x, p.y, button});
    }
    void choose_place(const Place& p) { click(row_point(b->places(), place_row(p))); }
    void click_preset(std::string_view name) { click(row_point(b->presets(), entry_row(name))); }
    std::vector<std::string> labels() const { return b->presets().items(); }
    std::optional<std::string> message() const { return b->shared()->message; }
    const PresetSession& session() const { return editor.state.presets(); }
};

TEST_F(Browser, PlacesListFactoryCategoriesThenTheUserTree) {
    add(std::nullopt, "Top");
    // Added out of order: the tree must show "Arps" before "Pads".
    ASSERT_TRUE(store->add_folder("Pads"));
    ASSERT_TRUE(store->add_folder("Arps"));
    open();
    std::vector<std::string> shown;
    for (const auto& r : b->rows()) shown.push_back(place_label(r));
    EXPECT_EQ(shown, (std::vector<std::string>{"FACTORY", "   Bass", "   Keys", "USER", "   Uncategorised",
                                               "   Arps", "   Pads", "   + New Folder"}));
    // A header row carries tag 1 and a place row tag 0.
    EXPECT_EQ(b->places().tag(0), 1);
    EXPECT_EQ(b->places().tag(1), 0);

    factory = {};
    set_presets(editor.state, store, factory);
    // release() hands the panel to `b`, so the browser made by browser_for is tested through the
    // same fixture.
    b.reset(dynamic_cast<PresetBrowser*>(browser_for(editor.state, AREA).release()));
    ASSERT_TRUE(b);
    shown.clear();
    for (const auto& r : b->rows()) shown.push_back(place_label(r));
    EXPECT_EQ(shown, (std::vector<std::string>{"USER", "   Uncategorised", "   Arps", "   Pads",
                                               "   + New Folder"}));
    // With no loaded name and no factory presets, the browser opens on the top level of the user
    // tree.
    EXPECT_EQ(b->place(), Place::user(std::nullopt));
}

// A known place wins. Without one the loaded name is searched for, and with no match the browser
// opens on the first factory category.
TEST_F(Browser, OpensOnTheLoadedPresetsPlace) {
    add("Mine", "Bell");
    struct Case {
        std::optional<std::string> name;
        Place place;
        Place expected;
    };
    const Case cases[] = {
        {"Bell", Place::user("Mine"), Place::user("Mine")},
        {"Bell", Place::none(), Place::factory("Keys")}, // the first entry of that name
        {"Gone", Place::none(), Place::factory("Bass")},
        {std::nullopt, Place::none(), Place::factory("Bass")},
    };
    for (const auto& c : cases) {
        editor.state.presets().name = c.name;
        editor.state.presets().place = c.place;
        open();
        EXPECT_EQ(b->place(), c.expected) << c.name.value_or("(none)");
    }
    // The browser also highlights the loaded preset: "Sub" is the second entry of "Bass", so its
    // index is 1.
    editor.state.presets().name = "Sub";
    editor.state.presets().place = Place::factory("Bass");
    open();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Deep", "Sub"}));
    EXPECT_EQ(b->presets().current(), 1u);
}

TEST_F(Browser, HeadersKeepTheSelectionAndPlacesShowTheirPresets) {
    add("Pads", "Warm");
    add("Pads", "airy");
    open();
    // A click on a header selects nothing, and the highlight goes back to the place that was
    // selected.
    click(row_point(b->places(), 0)); // "FACTORY"
    EXPECT_EQ(b->place(), Place::factory("Bass"));
    EXPECT_EQ(b->places().current(), place_row(Place::factory("Bass")));
    choose_place(Place::user("Pads"));
    EXPECT_EQ(b->place(), Place::user("Pads"));
    // The order ignores case. By character codes "Warm" would come first, as 'W' is 87 and 'a' is
    // 97.
    EXPECT_EQ(labels(), (std::vector<std::string>{"airy", "Warm"}));
}

TEST_F(Browser, SearchFindsEveryPlaceAndChoosingAPlaceClearsIt) {
    add(std::nullopt, "Subtle");
    add("Pads", "Subway");
    open();
    // The leading space and the capitals do not affect the match, but the field keeps them as
    // typed. Results come from factory and user places alike, so each label adds where its preset
    // is.
    type(" SUB");
    EXPECT_EQ(b->search_text(), " SUB");
    EXPECT_EQ(labels(), (std::vector<std::string>{"Sub  \u00b7  Factory \u00b7 Bass",
                                                  "Subtle  \u00b7  User \u00b7 Uncategorised",
                                                  "Subway  \u00b7  User \u00b7 Pads"}));
    // Adds to the text already there, giving " SUBzz", which matches nothing.
    type("zz");
    EXPECT_TRUE(labels().empty());
    choose_place(Place::factory("Keys"));
    EXPECT_EQ(b->search_text(), "");
    EXPECT_EQ(labels(), (std::vector<std::string>{"Bell"}));
}

TEST_F(Browser, AClickLoadsAndStaysOpenArrowsOnlyMoveEnterLoads) {
    // The browser opens on "Bass", whose rows are "Deep" at 0 and "Sub" at 1.
    open();
    click_preset("Sub");
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(session().name, "Sub");
    EXPECT_EQ(session().place, Place::factory("Bass"));
    ASSERT_TRUE(editor.state.notices.preset_loaded);
    EXPECT_EQ(editor.state.notices.preset_loaded->name, "Sub");

    click_preset("Deep");
    ASSERT_EQ(session().name, "Deep");
    // Moving the highlight must not change the sound: the session still says "Deep" until Enter is
    // pressed.
    send(key(Key::ARROW_DOWN));
    EXPECT_EQ(b->presets().current(), 1u);
    EXPECT_EQ(session().name, "Deep");
    send(key(Key::ENTER));
    EXPECT_EQ(session().name, "Sub");
    // The first Up goes from row 1 to row 0 and the second stays there, so the highlight does not
    // wrap round to the end.
    send(key(Key::ARROW_UP));
    send(key(Key::ARROW_UP));
    EXPECT_EQ(b->presets().current(), 0u);
    EXPECT_EQ(session().name, "Sub");
    // Typing goes to the search field even with a highlighted row.
    send(chr('k'));
    EXPECT_EQ(b->search_text(), "k");
}

// One preset is refused for its contents and the other has been removed from the store. Either way
// the session must keep the name that was loaded before.
TEST_F(Browser, LoadFailuresSayWhyAndLeaveTheSoundAlone) {
    add(std::nullopt, "Broken", "# warpline preset\nformat = 1\nname = Broken\npx = 1\n");
    add(std::nullopt, "Vanishing");
    factory = {};
    open();
    click_preset("Vanishing");
    ASSERT_EQ(session().name, "Vanishing");
    const auto row = entry_row("Vanishing");
    // Removed behind the browser's back: the dirty flag is not set, so the row is still listed and
    // can be clicked.
    ASSERT_TRUE(store->remove({std::nullopt, "Vanishing"}));
    click(row_point(b->presets(), row));
    EXPECT_EQ(message(), "\u201cVanishing\u201d has gone");
    click_preset("Broken");
    ASSERT_TRUE(message());
    // rfind with position 0 tests for a prefix. Only the start of the message is fixed here; the
    // rest is the reason the text was refused.
    EXPECT_EQ(message()->rfind("\u201cBroken\u201d: ", 0), 0u) << *message();
    EXPECT_EQ(session().name, "Vanishing");
}

TEST_F(Browser, AShortWobbleStillLoadsALongerMoveDragsIntoAFolder) {
    add(std::nullopt, "Lead");
    ASSERT_TRUE(store->add_folder("Keep"));
    factory = {};
    open();
    editor.state.presets().name = "Lead";
    editor.state.presets().place = Place::user(std::nullopt);
    Point p = row_point(b->presets(), entry_row("Lead"));
    send(press(p.x, p.y));
    // This is about 3.9 units from the press (the root of 9 + 6.25), still short enough to count
    // as a click.
    send(move(p.x + 3, p.y + 2.5f));
    EXPECT_FALSE(b->dragging());
    send(release(p.x + 3, p.y + 2.5f));
    EXPECT_EQ(session().name, "Lead");

    // Changing the name first makes a wrong load visible: if the release loaded the preset, the
    // name would turn back to "Lead".
    editor.state.presets().name = "Other";
    send(press(p.x, p.y));
    const Point target = row_point(b->places(), place_row(Place::user("Keep")));
    Reply r = send(move(target.x, target.y));
    EXPECT_TRUE(b->dragging());
    ASSERT_TRUE(r.is<Reply::Damage>());
    EXPECT_EQ(std::get<Reply::Damage>(r.value).rects.size(), 2u); // the ghost and the target row
    EXPECT_TRUE(send(release(target.x, target.y)).is<Reply::Redraw>());
    EXPECT_EQ(session().name, "Other"); // the release loads nothing
    EXPECT_TRUE(store->exists({"Keep", "Lead"}));
    // After the drop the browser shows the destination folder, as it does after a move through the
    // menu.
    EXPECT_EQ(b->place(), Place::user("Keep"));
}

TEST_F(Browser, DropsOnNonTargetsMoveNothing) {
    add(std::nullopt, "Lead");
    open();
    choose_place(Place::user(std::nullopt));
    const Point from = row_point(b->presets(), entry_row("Lead"));
    // In order: the folder the preset is already in, a factory category, the "FACTORY" header and
    // the "+ New Folder" row.
    const std::size_t rows[] = {place_row(Place::user(std::nullopt)), place_row(Place::factory("Keys")), 0,
                                b->rows().size() - 1};
    for (std::size_t row : rows) {
        const Point to = row_point(b->places(), row);
        send(press(from.x, from.y));
        send(move(to.x, to.y));
        ASSERT_TRUE(b->dragging());
        // Checked before the release, while the drag is still on. The drag itself starts as usual;
        // only the target is refused.
        EXPECT_FALSE(b->drop_target(to.x, to.y)) << row;
        send(release(to.x, to.y));
        // The first folder of the tree is the unnamed top level, where "Lead" must still be the
        // only preset.
        EXPECT_EQ(store->tree().front().presets, std::vector<std::string>{"Lead"});
    }
}

TEST_F(Browser, RightClicksOpenMenusOnlyForUserPresetsAndFolders) {
    add("Pads", "Warm");
    open();
    click(row_point(b->presets(), 0), MouseButton::Right); // a factory preset
    EXPECT_TRUE(stack.empty());
    click(row_point(b->places(), place_row(Place::factory("Bass"))), MouseButton::Right);
    EXPECT_TRUE(stack.empty());

    choose_place(Place::user("Pads"));
    const Point p = row_point(b->presets(), 0);
    // Only the press is sent: the menu opens on it, and a release would go to the menu.
    send(raw::Press{{}, p.x, p.y, MouseButton::Right});
    ASSERT_EQ(stack.size(), 1u);
    auto* menu = dynamic_cast<list::List*>(stack.back().get());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->items(), (std::vector<std::string>{"Rename", "Move to\u2026", "Delete"}));
    EXPECT_EQ(menu->rect(), (Rect{p.x, p.y, 150, 60}));
    // Drops the menu without choosing a row, so the next press reaches the browser again.
    stack.clear();

    // A left press on a user preset's dots opens the same menu.
    const Rect box = b->presets().row_rect(0);
    // The dots are centred 19 units in from the row's right edge, and only a press there opens the
    // menu with the left button.
    send(press(box.x + box.w - 8 - 11, box.cy()));
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(dynamic_cast<list::List*>(stack.back().get())->items().size(), 3u);
    stack.clear();

    send(raw::Press{{}, 160, 440, MouseButton::Right}); // near the bottom: not on a row
    EXPECT_TRUE(stack.empty());
    const Point f = row_point(b->places(), place_row(Place::user("Pads")));
    send(raw::Press{{}, f.x, f.y, MouseButton::Right});
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(dynamic_cast<list::List*>(stack.back().get())->items(),
              (std::vector<std::string>{"Rename", "Delete"}));
}

TEST_F(Browser, NewFolderIsCreatedSelectedAndNamed) {
    // The default name is already taken, so the new folder must be called "New Folder 2".
    ASSERT_TRUE(store->add_folder("New Folder"));
    open();
    // Puts text into the search field first, to show that creating a folder clears it.
    type("x");
    click(row_point(b->places(), b->rows().size() - 1));
    EXPECT_TRUE(store->exists({std::nullopt, "x"}) == false);
    EXPECT_EQ(b->place(), Place::user("New Folder 2"));
    EXPECT_EQ(b->search_text(), "");
    ASSERT_EQ(stack.size(), 1u);
    auto* field = dynamic_cast<textfield::TextField*>(stack.back().get());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "New Folder 2");
    EXPECT_EQ(field->title(), "Folder Name");
    // The field lies exactly over the new folder's row, so the list must have been rebuilt and the
    // row found before the field was placed.
    EXPECT_EQ(field->rect(), b->places().row_rect(place_row(Place::user("New Folder 2"))));
    // The proposed name is replaced as a whole by the typing. After Enter the browser follows the
    // folder to its new name.
    type("Drums");
    send(key(Key::ENTER));
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(b->place(), Place::user("Drums"));
}

// Export and Import appear only with a PresetIo, and Share only while it says it can share: 4, 6
// and then 7 buttons.
TEST_F(Browser, FooterButtonsFollowTheHookAndShrinkTogether) {
    open();
    EXPECT_EQ(b->footer_labels(), (std::vector<std::string>{"Random", "Init", "Save", "Save As\u2026"}));
    auto io = std::make_shared<FakeIo>();
    open(io);
    EXPECT_EQ(b->footer_labels(),
              (std::vector<std::string>{"Export", "Import", "Random", "Init", "Save", "Save As\u2026"}));
    // The labels are worked out on each call, so the change shows without opening the browser
    // again.
    io->shares = true;
    EXPECT_EQ(b->footer_labels().size(), 7u);
    const Rect last = b->footer_button(6);
    // The last button ends 5 units inside the box, at 681 - 5 = 676, give or take 1 for rounding.
    EXPECT_NEAR(last.x + last.w, AREA.x + AREA.w - 5, 1);
    EXPECT_EQ(last.y, AREA.y + AREA.h - 25);

    float natural = 0;
    for (std::size_t i = 0; i < 7; ++i) natural += b->footer_button(i).w;
    // Too narrow for seven buttons at full width. They must shrink, start inside the box at x = 10
    // and not overlap, which the loop checks pair by pair.
    b = std::make_unique<PresetBrowser>(Rect{10, 10, 200, 300}, store, factory, editor.state);
    float narrow = 0;
    for (std::size_t i = 0; i < 7; ++i) narrow += b->footer_button(i).w;
    EXPECT_LT(narrow, natural);
    EXPECT_GE(b->footer_button(0).x, 10);
    for (std::size_t i = 0; i + 1 < 7; ++i)
        EXPECT_LE(b->footer_button(i).x + b->footer_button(i).w, b->footer_button(i + 1).x);
}

TEST_F(Browser, FooterActions) {
    auto io = std::make_shared<FakeIo>();
    open(io);
    // Looks the button up by its label on each call, because positions shift when "Share" comes or
    // goes. The label must be present, or the index would be past the last button.
    const auto at = [&](std::string_view label) {
        const auto l = b->footer_labels();
        const auto i = static_cast<std::size_t>(std::find(l.begin(), l.end(), label) - l.begin());
        const Rect r = b->footer_button(i);
        return Point{r.cx(), r.cy()};
    };
    click(at("Import"));
    EXPECT_EQ(io->imports, 1);
    io->shares = true;
    click(at("Share"));
    // FakeIo says it can share but does nothing to carry it out, so the browser reports that
    // sharing isn't available.
    EXPECT_EQ(message(), "sharing isn't available here");
    io->shares = false;

    click(at("Random"));
    // A successful action clears the message left by the one before.
    EXPECT_EQ(message(), std::nullopt);
    EXPECT_TRUE(session().name);
    click(at("Init"));
    // Init leaves the session without a name, which is why "Save" has to ask for one further down.
    EXPECT_EQ(session().name, std::nullopt);

    // Nothing to save over: "Save" asks for a name, proposing the selected folder.
    ASSERT_TRUE(store->add_folder("Pads"));
    b->update(editor.state); // nothing changed yet
    // The folder went straight into the store, so the browser learns of it only through this flag
    // and the update after it.
    b->shared()->dirty = true;
    b->update(editor.state);
    choose_place(Place::user("Pads"));
    click(at("Save"));
    ASSERT_EQ(stack.size(), 1u);
    auto* save = dynamic_cast<dialog::SaveAs*>(stack.back().get());
    ASSERT_TRUE(save);
    EXPECT_EQ(save->folder(), "Pads");
    EXPECT_EQ(save->name().text(), "New Preset");
    stack.clear();

    // With a name and a user place, "Save" writes straight to that path and opens no dialog.
    editor.state.presets().name = "Mine";
    editor.state.presets().place = Place::user("Pads");
    click(at("Save"));
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(session().status, "Saved \u201cMine\u201d");
    EXPECT_TRUE(store->exists({"Pads", "Mine"}));
    b->update(editor.state);
    EXPECT_EQ(message(), "Saved \u201cMine\u201d"); // the editor's status shows in the browser too

    // A random sound of a category without a folder proposes that category as a new folder.
    editor.state.presets().place = Place::none();
    editor.state.presets().category = "Bass";
    click(at("Save As\u2026"));
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(dynamic_cast<dialog::SaveAs*>(stack.back().get())->folder(), "Bass");
    stack.clear();

    click(at("Export"));
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack.back()->rect(), b->export_menu_rect());
    const Rect e = b->footer_button(0);
    // The menu stands on top of the button: two rows take 42, so its top is 42 above the button's.
    EXPECT_EQ(b->export_menu_rect(), (Rect{e.x, e.y - 42, 150, 42}));
    // 12 below the menu's top is the middle of row 0: 3 units of padding and half a row.
    click({stack.back()->rect().x + 20, stack.back()->rect().y + 12});
    ASSERT_EQ(io->exported.size(), 1u);
    EXPECT_EQ(io->exported[0].first, "Mine.preset");
}

TEST_F(Browser, ExportingAnEmptyStoreSaysSo) {
    auto io = std::make_shared<FakeIo>();
    open(io);
    auto menu = export_menu(b->context(), b->export_menu_rect());
    // 30 below the top is the middle of row 1, "All user presets…": 3 + 18 + 9. The press only
    // redraws; the choice is made on the release.
    EXPECT_TRUE(menu->input(press(b->export_menu_rect().x + 20, b->export_menu_rect().y + 30), editor.state)
                    .is<Reply::Redraw>());
    Reply r = menu->input(release(b->export_menu_rect().x + 20, b->export_menu_rect().y + 30), editor.state);
    EXPECT_TRUE(r.is<Reply::Close>());
    EXPECT_TRUE(io->exported.empty());
    EXPECT_EQ(message(), "No user presets to export");

    add("Pads", "Warm");
    // The browser is not updated after the preset is added. The export reads the store when the
    // row is chosen, so it finds the preset anyway.
    auto m2 = export_menu(b->context(), b->export_menu_rect());
    m2->input(key(Key::ARROW_DOWN), editor.state);
    m2->input(key(Key::ARROW_DOWN), editor.state);
    m2->input(key(Key::ENTER), editor.state);
    ASSERT_EQ(io->exported.size(), 1u);
    EXPECT_EQ(io->exported[0].first, "User presets.presetbank");
    // Each preset in the bank is headed by its path in brackets.
    EXPECT_NE(io->exported[0].second.find("[Pads/Warm]"), std::string::npos);
}

TEST_F(Browser, MenuPlacementStaysInsideTheFaceplate) {
    open();
    const Context c = b->context();
    EXPECT_EQ(menu_rect(c, 300, 100, 3), (Rect{300, 100, 150, 60}));
    // The right limit is 842 - 152 = 690, which leaves 2 units beside the menu.
    EXPECT_EQ(menu_rect(c, 800, 100, 3), (Rect{842 - 152, 100, 150, 60}));
    // 420 + 60 is past the limit of 446, so the menu opens upwards to 360.
    EXPECT_EQ(menu_rect(c, 300, 420, 3), (Rect{300, 360, 150, 60}));
    // Twenty rows are 366 high and end at 396, so the menu still opens downwards; only x is moved,
    // from 0 to 2.
    EXPECT_EQ(menu_rect(c, 0, 30, 20), (Rect{2, 30, 150, 366}));
    // Thirty rows are 546 high and fit neither below nor above y = 300, so the top rests on the
    // margin of 2.
    EXPECT_EQ(menu_rect(c, 0, 300, 30), (Rect{2, 2, 150, 546}));
}

} // namespace
} // namespace warpline::browser

namespace warpline::browser {
namespace {

// Checks the drawing by colour rather than by an exact picture: red marks what is selected or
// loaded, and bright pixels show that text or dots are there.
TEST_F(Browser, DrawsListsStatusAndFooterInTheTheme) {
    add("Pads", "Warm");
    add("Pads", "Glass");
    editor.state.presets().name = "Warm";
    editor.state.presets().place = Place::user("Pads");
    open();
    b->shared()->message = "Deleted \u201cOld\u201d";
    const Point hovered = row_point(b->presets(), entry_row("Glass"));
    // Hovering makes the dots of "Glass" appear. The same row must show no red, so hovering cannot
    // be mistaken for being loaded.
    send(move(hovered.x, hovered.y));

    Picture pic(842, 448, 2);
    theme::with(editor.state.theme(), [&] { pic.draw(*b); });
    pic.save("browser_open");
    // The selected place and the loaded preset are highlighted; the other rows are not.
    const Rect place_row_rect = b->places().row_rect(place_row(Place::user("Pads")));
    const Rect loaded = b->presets().row_rect(entry_row("Warm"));
    EXPECT_GT(pic.reddish(place_row_rect), 100);
    EXPECT_GT(pic.reddish(loaded), 100);
    EXPECT_EQ(pic.reddish(b->presets().row_rect(entry_row("Glass"))), 0);
    // Text in the status line, the footer labels, and the dots of the hovered user preset.
    EXPECT_GT(pic.bright(b->status_rect()), 20);
    EXPECT_GT(pic.bright(b->footer_button(3)), 10);
    const Rect glass = b->presets().row_rect(entry_row("Glass"));
    // A strip 22 wide that ends 8 units from the row's right edge. Its centre is 19 units in,
    // where a left press opens the menu.
    EXPECT_GT(pic.bright({glass.x + glass.w - 30, glass.y + 6, 22, 6}), 3);
    // The placeholder shows while the search is empty.
    EXPECT_GT(pic.bright(b->search_rect(), 60), 10);
    // Outside the box nothing is painted.
    EXPECT_EQ(pic.at(AREA.x - 4, AREA.y + 50), (std::array<int, 4>{60, 60, 60, 255}));

    // While dragging, the target row is outlined in full red and the ghost follows the pointer.
    const Point from = row_point(b->presets(), entry_row("Glass"));
    const Point to = row_point(b->places(), place_row(Place::user(std::nullopt)));
    send(press(from.x, from.y));
    send(move(to.x, to.y));
    Picture drag(842, 448, 2);
    drag.draw(*b);
    drag.save("browser_drag");
    const Rect target = b->places().row_rect(place_row(Place::user(std::nullopt)));
    // Only the top 2 units of the row are measured, so that it is the outline that counts and not
    // a filled row.
    EXPECT_GT(drag.reddish({target.x, target.y, target.w, 2}), 50);
    ASSERT_TRUE(b->ghost_rect(to.x, to.y));
    EXPECT_GT(drag.bright(*b->ghost_rect(to.x, to.y)), 20);
}

TEST_F(Browser, CursorAndStoreProblem) {
    // A store with an empty top level that refuses each change with the same text and reports a
    // problem of its own. The browser is constructed directly below because open() uses the
    // fixture's MemoryStore.
    struct Broken final : PresetStore {
        std::vector<Folder> tree() override { return {Folder{}}; }
        std::optional<std::string> read(const PresetPath&) override { return std::nullopt; }
        warpline_model::Status write(const PresetPath&, std::string_view) override { return fail(); }
        warpline_model::Status remove(const PresetPath&) override { return fail(); }
        warpline_model::Result<std::string> add_folder(std::string_view) override {
            return warpline_model::Error{"read-only"};
        }
        warpline_model::Status rename_folder(std::string_view, std::string_view) override { return fail(); }
        warpline_model::Status remove_folder(std::string_view) override { return fail(); }
        std::optional<std::string> problem() override { return "the preset folder is read-only"; }
        static warpline_model::Status fail() { return warpline_model::Error{"read-only"}; }
    };
    auto broken = std::make_shared<Broken>();
    set_presets(editor.state, broken, factory);
    b = std::make_unique<PresetBrowser>(AREA, broken, factory, editor.state);
    // Row 0 is a factory preset of "Bass", so there is something to click although the store is
    // empty.
    const Point row = row_point(b->presets(), 0);
    EXPECT_EQ(b->cursor(row.x, row.y), CursorKind::PointingHand);
    EXPECT_EQ(b->cursor(row.x, AREA.y + AREA.h - 40), CursorKind::Arrow);

    Picture pic(842, 448, 1);
    pic.draw(*b);
    // No message has been set, so what is drawn here is the store's problem.
    EXPECT_GT(pic.bright(b->status_rect()), 20);

    // "+ New Folder" fails with the store's text; the places stay as they were.
    click(row_point(b->places(), b->rows().size() - 1));
    // The refusal comes before any rename field opens.
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(message(), "read-only");
    EXPECT_EQ(b->place(), Place::factory("Bass"));
}

} // namespace
} // namespace warpline::browser

namespace warpline::browser {
namespace {

TEST_F(Browser, ADragFollowsItsPresetThroughARebuild) {
    add(std::nullopt, "Lead");
    add(std::nullopt, "Pluck");
    ASSERT_TRUE(store->add_folder("Keep"));
    factory = {};
    open();
    const Point from = row_point(b->presets(), entry_row("Pluck"));
    const Point to = row_point(b->places(), place_row(Place::user("Keep")));
    send(press(from.x, from.y));
    send(move(to.x, to.y));
    ASSERT_TRUE(b->dragging());
    // Another preset arrives ahead of the dragged one while the drag is on.
    ASSERT_TRUE(store->write({std::nullopt, "Bass"}, USER_TEXT));
    b->shared()->dirty = true;
    b->update(editor.state);
    send(release(to.x, to.y));
    EXPECT_TRUE(store->exists({"Keep", "Pluck"}));
    EXPECT_TRUE(store->exists({std::nullopt, "Bass"}));
    EXPECT_TRUE(store->exists({std::nullopt, "Lead"}));

    // A dragged preset that disappears ends the drag without moving anything.
    choose_place(Place::user(std::nullopt));
    const Point lead = row_point(b->presets(), entry_row("Lead"));
    send(press(lead.x, lead.y));
    send(move(to.x, to.y));
    ASSERT_TRUE(b->dragging());
    ASSERT_TRUE(store->remove({std::nullopt, "Lead"}));
    b->shared()->dirty = true;
    b->update(editor.state);
    // It is the update that ends the drag, once the rebuilt list no longer has the preset. The
    // release over "Keep" then has nothing to drop.
    EXPECT_FALSE(b->dragging());
    send(release(to.x, to.y));
    // Index 1 is "Keep", after the unnamed top level. It holds only the preset from the first
    // drag.
    EXPECT_EQ(store->tree()[1].presets, std::vector<std::string>{"Pluck"});
}

} // namespace
} // namespace warpline::browser

namespace warpline::browser {
namespace {

// The browser on the editor view's panel stack: its menus and dialogs open over it, their outcome shows in
// the browser after the view's next update, and Escape closes it.
TEST_F(Browser, WorksOnTheEditorViewsStack) {
    add("Pads", "Warm");
    add("Pads", "Glass");
    set_presets(editor.state, store, factory);
    editor.state.presets().name = "Glass";
    editor.state.presets().place = Place::user("Pads");
    const warpline_core::RasterSet faceplate{false, {}, {842, 448}};
    EditorView view(editor.state, faceplate);
    double now = 1000;
    // Ticks before and after each event with the clock moved on by 16, so that the event's outcome
    // has reached the panels before the test looks at them.
    const auto step = [&](const RawKind& e) {
        now += 16;
        view.tick(now);
        view.handle(e);
        now += 16;
        view.tick(now);
    };
    auto panel = browser_for(editor.state, AREA);
    // A plain pointer taken before the panel is handed to the view, which owns it from then on. It
    // may be used only until Escape closes the browser.
    auto* browser = dynamic_cast<PresetBrowser*>(panel.get());
    ASSERT_TRUE(browser);
    view.open_panel(std::move(panel));
    ASSERT_EQ(browser->entries().size(), 2u);

    // "Warm" is row 1, after "Glass", so its middle is 18 + 9 below the top of the list.
    const Point warm{browser->presets().rect().x + 40, browser->presets().top() + 18 + 9};
    step(raw::Press{{}, warm.x, warm.y, MouseButton::Right});
    ASSERT_EQ(view.panel_count(), 2u);
    const Rect menu{warm.x, warm.y, 150, 60};
    // The middle of the menu's third row: 3 of padding, two rows of 18 and half a row, 48 in all.
    step(press(menu.x + 20, menu.y + 3 + 36 + 9)); // "Delete"
    step(release(menu.x + 20, menu.y + 3 + 36 + 9));
    ASSERT_EQ(view.panel_count(), 2u); // the confirmation replaced the menu
    step(key(Key::ENTER));
    EXPECT_EQ(view.panel_count(), 1u);
    EXPECT_FALSE(store->exists({"Pads", "Warm"}));
    EXPECT_EQ(browser->shared()->message, "Deleted \u201cWarm\u201d");
    // The list has been read again without any help from the test: the view's tick is enough to
    // pick up the change.
    EXPECT_EQ(browser->entries(), (std::vector<Entry>{{"Glass", Place::user("Pads")}}));

    warpline_core::Image frame(view.frame_size().first, view.frame_size().second);
    view.render(frame.span());
    warpline_core::testing::debug_png("browser_in_view", frame.span());

    step(key(Key::ESCAPE));
    EXPECT_EQ(view.panel_count(), 0u);
}

} // namespace
} // namespace warpline::browser

namespace warpline::browser {
namespace {

TEST_F(Browser, TheScrollBarScrollsAndDragsNoPreset) {
    // The names run from "P100" to "P139", all with three digits, so name order is number order.
    // Forty rows are more than the list can show, which gives it a scroll bar.
    for (int i = 0; i < 40; ++i) add(std::nullopt, "P" + std::to_string(100 + i));
    ASSERT_TRUE(store->add_folder("Keep"));
    factory = {};
    open();
    const auto bar = b->presets().bar();
    ASSERT_TRUE(bar);
    const Rect thumb = bar->thumb();
    // The thumb lies over the list, so the same press and move could also be taken for dragging a
    // preset. The bar must win: the list scrolls and no drag begins.
    send(press(thumb.cx(), thumb.cy()));
    send(move(thumb.cx(), thumb.cy() + 40));
    EXPECT_FALSE(b->dragging());
    EXPECT_GT(b->presets().scroll(), 0);
    send(release(thumb.cx(), thumb.cy() + 40));
    EXPECT_EQ(store->tree().front().presets.size(), 40u);
    // Over the bar the pointer stays an arrow, although a preset row there would show the hand.
    EXPECT_EQ(b->cursor(thumb.cx(), thumb.cy()), CursorKind::Arrow);
}

} // namespace
} // namespace warpline::browser
