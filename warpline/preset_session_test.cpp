#include "warpline/dialog.h"
#include "warpline/preset_session.h"
#include "warpline_bridge/telemetry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace warpline {
namespace {

using warpline_bridge::EngineEvent;
using warpline_bridge::EventTag;
using warpline_model::Preset;

// Appends what the editor sends to a vector owned by the test. The editor owns the link, so the
// test reads the events through its own vector and never needs to reach the link again.
class RecordingLink final : public warpline_bridge::EngineLink {
public:
    explicit RecordingLink(std::vector<EngineEvent>& sent) : sent_(sent) {}
    void send(const EngineEvent& e) noexcept override { sent_.push_back(e); }
    void poll_host(warpline_bridge::HostSink) override {}
    void load(std::span<const float>) noexcept override {}
    warpline_bridge::TelemetryReader& telemetry() noexcept override { return t_.reader; }

private:
    std::vector<EngineEvent>& sent_;
    // Kept as a member because telemetry() hands out a reference into it, which has to stay valid
    // as long as the link does.
    warpline_bridge::telemetry::Telemetry t_ = warpline_bridge::telemetry::telemetry_with_frame(0);
};

constexpr std::array<std::string_view, 4> SHAPES{"Sine", "Triangle", "Saw", "Square"};
// Indices run from 0 to 3 but ids from 1 to 4, and preset text uses the ids. The line "p2 = 7.5"
// therefore sets index 1, Cutoff, while state.set(1, ...) names the same parameter by index.
const std::array<ParamSpec, 4> TABLE{
    ParamSpec::stepped("Shape", SHAPES, 2).id(1),
    ParamSpec::continuous("Cutoff", 0, 10, 5).id(2),
    ParamSpec::toggle("Sync", 0).id(3),
    ParamSpec::continuous("Depth", -1, 1, 0.25f).id(4),
};
const warpline_core::Layout FACEPLATE{{}, {}, {842, 448}};

// Gives only p2, so a load has to fill the rest from the defaults: {2, 7.5, 0, 0.25}.
constexpr std::string_view BASS = "# warpline preset\nformat = 1\nname = Deep\np2 = 7.5\n";
// Lists p4 before p1, so the order of lines differs from the order of the table. Loaded, it gives
// {0, 5, 0, -0.5}.
constexpr std::string_view KEYS = "# warpline preset\nformat = 1\nname = Bell\np4 = -0.5\np1 = 0\n";
// The key "px" has no number where the id belongs, which makes the whole text fail to load.
constexpr std::string_view BROKEN = "# warpline preset\nformat = 1\nname = Bad\npx = 1\n";
const std::array<FactoryPreset, 2> FACTORY{{{"Bass", "Deep", BASS}, {"Keys", "Bell", KEYS}}};

// The order of the members matters: the link inside the state refers to `sent`, so `sent` is
// declared first and destroyed last.
struct PresetSessionTest : ::testing::Test {
    std::vector<EngineEvent> sent;
    EditorState state{FACEPLATE, TABLE, {}, std::make_unique<RecordingLink>(sent)};
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();

    PresetSessionTest() {
        set_presets(state, store, FACTORY);
        // Saved presets carry this product name, and an import naming a different product is
        // refused.
        state.presets().product = "Poly-Gorwick";
        state.presets().version = "0.1.7";
    }
    // Returns a copy, so a snapshot taken before an operation does not change with the model.
    std::vector<float> values() const {
        return {state.model().values().begin(), state.model().values().end()};
    }
    std::string status() const { return state.presets().status.value_or(""); }
    // Writes straight to the store and leaves the loaded sound alone. A failed assertion in here
    // returns only from this helper; the calling test carries on.
    void add_user(std::optional<std::string> folder, std::string name, std::vector<float> v) {
        auto p = Preset::capture(name, TABLE, v);
        ASSERT_TRUE(store->write({std::move(folder), std::move(name)}, p.to_text(TABLE)));
    }
};

TEST_F(PresetSessionTest, LoadingAFactoryPresetSetsItsValuesAsOneUndoStepAndTellsTheEngine) {
    // Moves Shape and Sync away from their defaults. The preset mentions neither, so the load has
    // to put them back to 2 and 0 itself.
    state.set(0, 3);
    state.set(2, 1);
    const auto undo_before = state.model().undo_stack().undo_count();
    // Drops the events of the two edits above, so that the first event seen below belongs to the
    // load.
    sent.clear();

    EXPECT_EQ(step_preset(state, true), std::nullopt);

    EXPECT_EQ(values(), (std::vector<float>{2, 7.5f, 0, 0.25f})); // defaults where the preset is silent
    const auto& s = state.presets();
    EXPECT_EQ(s.name, "Deep");
    EXPECT_EQ(s.place, Place::factory("Bass"));
    EXPECT_FALSE(s.modified);
    EXPECT_EQ(state.model().undo_stack().undo_count(), undo_before + 1);
    ASSERT_FALSE(sent.empty());
    // The engine hears of the load before it receives the first new value.
    EXPECT_EQ(sent.front().tag, EventTag::PresetLoaded);
    std::vector<std::pair<std::uint32_t, float>> sets;
    for (const auto& e : sent)
        if (e.tag == EventTag::Set) sets.emplace_back(e.index, e.value);
    // Depth already stands at 0.25, so index 3 is not sent. The other three values change: 3 to 2,
    // 5 to 7.5 and 1 to 0.
    EXPECT_EQ(sets, (std::vector<std::pair<std::uint32_t, float>>{{0, 2}, {1, 7.5f}, {2, 0}}));
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const EngineEvent& e) { return e.tag == EventTag::BeginGesture; }),
              3)
        << "no gestures for values that stay";

    // One undo takes back all three changes together and returns to the edited values, not to the
    // defaults.
    EXPECT_TRUE(state.undo());
    EXPECT_EQ(values(), (std::vector<float>{3, 5, 1, 0.25f}));
}

TEST_F(PresetSessionTest, TheModifiedFlagFollowsEditsButNotLoads) {
    step_preset(state, true);
    EXPECT_FALSE(state.presets().modified);
    state.set(1, 2);
    EXPECT_TRUE(state.presets().modified);
    // The edit left the flag set, so this shows that Init clears it as well.
    init_preset(state);
    EXPECT_FALSE(state.presets().modified);
}

TEST_F(PresetSessionTest, StepsThroughFactoryThenUserPresetsAndWraps) {
    // With these two the list reads Deep, Bell, Top, Lead: factory presets first, then the store's
    // top level, then its folder.
    add_user(std::nullopt, "Top", {1, 1, 1, 1});
    add_user("Mine", "Lead", {0, 9, 0, -1});
    struct Case {
        const char* what;
        std::function<void(PresetSessionTest&)> from;
        bool next;
        std::string name;
        Place place;
    };
    // A sound that is not in the list has no position: next then gives the first entry and
    // previous the last. The other cases cross from factory to user presets, or wrap at either
    // end.
    const std::vector<Case> cases{
        {"init twice, next: the first",
         [](PresetSessionTest& t) { init_preset(t.state), init_preset(t.state); }, true, "Deep",
         Place::factory("Bass")},
        {"not in the list, previous: the last",
         [](PresetSessionTest& t) { randomise_preset_seeded(t.state, random::Seed{12345}); }, false, "Lead",
         Place::user("Mine")},
        {"from factory into the top level",
         [](PresetSessionTest& t) { step_preset(t.state, true), step_preset(t.state, true); }, true, "Top",
         Place::user(std::nullopt)},
        {"last wraps to first", [](PresetSessionTest& t) { step_preset(t.state, false); }, true, "Deep",
         Place::factory("Bass")},
        {"first wraps back to last", [](PresetSessionTest& t) { step_preset(t.state, true); }, false, "Lead",
         Place::user("Mine")},
    };
    for (const auto& c : cases) {
        // Takes the sound out of the list before each case, so that no position carries over from
        // the case before.
        init_preset(state);
        c.from(*this);
        EXPECT_EQ(step_preset(state, c.next), std::nullopt) << c.what;
        EXPECT_EQ(state.presets().name, c.name) << c.what;
        EXPECT_EQ(state.presets().place, c.place) << c.what;
    }
    // The loop checks names and places only. Here the last entry's values are compared too,
    // proving that the step loaded Lead's sound.
    init_preset(state);
    step_preset(state, false);
    EXPECT_EQ(values(), (std::vector<float>{0, 9, 0, -1}));
}

TEST_F(PresetSessionTest, SteppingToARenamedPresetTakesItsNewName) {
    add_user("Mine", "Old", {1, 2, 1, 0});
    // The text was captured under the name "Old", so the name has to come from the list entry. If
    // it came from the text, the save below would go to Mine/Old instead of Mine/New.
    ASSERT_TRUE(store->rename({"Mine", "Old"}, "New"));
    init_preset(state);
    EXPECT_EQ(step_preset(state, false), std::nullopt);
    EXPECT_EQ(state.presets().name, "New");
    state.set(1, 4);
    ASSERT_TRUE(save_preset_in_place(state));
    EXPECT_FALSE(store->exists({"Mine", "Old"}));
    EXPECT_EQ(Preset::parse(*store->read({"Mine", "New"})).value().values_for(TABLE)[1], 4);
}

TEST_F(PresetSessionTest, TheEditorsOwnLoadsAreNotedForTheHost) {
    SessionActions actions;
    struct Case {
        const char* what;
        std::function<void(PresetSessionTest&)> act;
        std::optional<HostNotices::PresetLoaded> noted;
    };
    // Stepping, Init and imports leave a notice holding the place and name. A step that fails
    // leaves none, and neither does load_entry called directly, which is how a load for the host
    // is made.
    const std::vector<Case> cases{
        {"arrows", [](PresetSessionTest& t) { step_preset(t.state, true); },
         HostNotices::PresetLoaded{Place::factory("Bass"), "Deep"}},
        {"Init", [&](PresetSessionTest& t) { actions.init(t.state); },
         HostNotices::PresetLoaded{Place::none(), "Init"}},
        {"import", [](PresetSessionTest& t) { import_and_flash(t.state, KEYS); },
         HostNotices::PresetLoaded{Place::none(), "Bell"}},
        {"a failed step",
         [](PresetSessionTest& t) { set_presets(t.state, nullptr, {}), step_preset(t.state, true); },
         std::nullopt},
        {"a load for the host",
         [](PresetSessionTest& t) {
             load_entry(t.state, {"Bell", Place::factory("Keys")});
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        set_presets(state, store, FACTORY);
        init_preset(state);
        // Cleared after the setup and just before the action, so a notice found afterwards can
        // only come from the action itself.
        state.notices = {};
        c.act(*this);
        // Asserted before the notice is read: when the two sides agree and one is expected,
        // reading its fields below is valid.
        ASSERT_EQ(state.notices.preset_loaded.has_value(), c.noted.has_value()) << c.what;
        if (!c.noted) continue;
        EXPECT_EQ(state.notices.preset_loaded->place, c.noted->place) << c.what;
        EXPECT_EQ(state.notices.preset_loaded->name, c.noted->name) << c.what;
    }
    state.notices = {};
    actions.randomise(state);
    ASSERT_TRUE(state.notices.preset_loaded);
    // The random sound's name is not fixed by this test, so the notice is compared with the name
    // the session now holds.
    EXPECT_EQ(state.notices.preset_loaded->name, state.presets().name);
}

TEST_F(PresetSessionTest, UndoingALoadBringsBackTheSoundsNameAndSaysWhatItUndid) {
    // Builds three undo steps: loading Deep with Cutoff at 7.5, setting Cutoff to 3, and loading
    // Bell. The undos and redos below walk back and forth over the last two.
    step_preset(state, true); // Deep
    state.set(1, 3);
    step_preset(state, true); // Bell
    const auto bell = values();
    const auto status_after = [&](bool redo) {
        if (redo)
            state.user_redo();
        else
            state.user_undo();
        return status();
    };
    EXPECT_EQ(status_after(false), "Undid loading \u201cBell\u201d");
    EXPECT_EQ(state.presets().name, "Deep");
    EXPECT_EQ(state.presets().place, Place::factory("Bass"));
    // Undoing the load restores the name, the place and the modified flag as they stood just
    // before it, so Deep returns as an edited preset.
    EXPECT_TRUE(state.presets().modified) << "Deep had been changed";
    // The message shows the value arrived at, not the one left: undo goes from 3 back to 7.5, and
    // the redo after it shows 3.
    EXPECT_EQ(status_after(false), "Undid Cutoff  " + TABLE[1].format(7.5f));
    EXPECT_EQ(status_after(true), "Redid Cutoff  " + TABLE[1].format(3));
    EXPECT_EQ(status_after(true), "Redid loading \u201cBell\u201d");
    EXPECT_EQ(state.presets().name, "Bell");
    EXPECT_EQ(state.presets().place, Place::factory("Keys"));
    EXPECT_FALSE(state.presets().modified);
    EXPECT_EQ(values(), bell);
    EXPECT_EQ(status_after(true), "Nothing to redo");

    init_preset(state);
    EXPECT_EQ(status_after(false), "Undid Init");
    EXPECT_EQ(state.presets().name, "Bell");
    randomise_preset_seeded(state, random::Seed{777});
    // Copied before the undo, because the undo puts "Bell" back as the session's name.
    const std::string random = *state.presets().name;
    EXPECT_EQ(status_after(false), "Undid Random \u201c" + random + "\u201d");
    EXPECT_EQ(state.presets().name, "Bell");

    // Several values at once are named, or counted when there are many.
    state.grouped([](warpline_model::Edit& e) {
        // Bell has Cutoff at 5 and Depth at -0.5, so 0.5 changes both. Grouping makes them one
        // undo step, whose message names both parameters.
        for (std::uint32_t i : {1u, 3u}) {
            e.begin(i);
            e.set(i, 0.5f);
            e.end(i);
        }
    });
    EXPECT_EQ(status_after(false), "Undid Cutoff, Depth");
}

// A store whose listing names a preset it can no longer read.
class Forgetful final : public PresetStore {
public:
    // Lists a preset that read() then fails to find, as happens when a preset vanishes between the
    // listing and the load.
    std::vector<Folder> tree() override { return {Folder{std::nullopt, {"Ghost"}}}; }
    std::optional<std::string> read(const PresetPath&) override { return std::nullopt; }
    // Fails whatever it is given, which lets a test follow a write error up to the status text.
    warpline_model::Status write(const PresetPath&, std::string_view) override {
        return warpline_model::Error{"the disk is full"};
    }
    warpline_model::Status remove(const PresetPath&) override { return warpline_model::Ok{}; }
    warpline_model::Result<std::string> add_folder(std::string_view) override { return std::string(); }
    warpline_model::Status rename_folder(std::string_view, std::string_view) override {
        return warpline_model::Ok{};
    }
    warpline_model::Status remove_folder(std::string_view) override { return warpline_model::Ok{}; }
};

TEST_F(PresetSessionTest, SteppingFailuresBecomeTheStatusAndKeepTheSound) {
    const std::array<FactoryPreset, 1> broken{{{"FX", "Bad", BROKEN}}};
    struct Case {
        std::shared_ptr<PresetStore> store;
        std::span<const FactoryPreset> factory;
        std::string message;
    };
    // An empty store with no factory presets gives a message of its own, and a listed preset that
    // cannot be read is named in the message.
    const std::vector<Case> cases{
        {nullptr, FACTORY, "no presets"},
        {std::make_shared<MemoryStore>(), {}, "No presets yet"},
        {std::make_shared<Forgetful>(), {}, "\u201cGhost\u201d has gone"},
    };
    for (const auto& c : cases) {
        // Puts an unsaved edit in place first. The failed step has to keep both the value 3 and
        // the modified flag.
        state.set(1, 3);
        set_presets(state, c.store, c.factory);
        const auto before = values();
        EXPECT_EQ(step_preset(state, true), c.message);
        EXPECT_EQ(status(), c.message);
        EXPECT_EQ(values(), before);
        EXPECT_TRUE(state.presets().modified);
    }
    set_presets(state, store, broken);
    const auto error = step_preset(state, true);
    ASSERT_TRUE(error);
    // The error starts with the list's name for the preset, followed by the reason its text was
    // rejected. The reason's wording is not fixed here.
    EXPECT_TRUE(error->starts_with("\u201cBad\u201d: ")) << *error;
    EXPECT_EQ(state.presets().name, std::nullopt);
}

TEST_F(PresetSessionTest, SavedPresetLoadsBackTheSameValues) {
    step_preset(state, true);
    state.set(3, -0.75f);
    state.presets().comment = "warm";
    ASSERT_TRUE(write_user_preset(state, "Mine", "Basses"));
    EXPECT_EQ(state.presets().place, Place::user("Basses"));
    EXPECT_FALSE(state.presets().modified);
    const auto saved = values();

    // Replaces the sound before reading back, so that the values compared below must come from the
    // stored text and not from what was still loaded.
    init_preset(state);
    EXPECT_EQ(state.presets().name, std::nullopt);
    const auto text = store->read({"Basses", "Mine"});
    ASSERT_TRUE(text);
    const auto p = Preset::parse(*text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p.value().product, "Poly-Gorwick");
    // load_preset takes the name and comment from the preset but leaves the place to its caller,
    // so only the former are checked.
    load_preset(state, p.value());
    EXPECT_EQ(values(), saved);
    EXPECT_EQ(state.presets().comment, "warm");
    EXPECT_EQ(current_preset_text(state).first, "Mine");
}

TEST_F(PresetSessionTest, SaveInPlaceOnlyOverAUserPreset) {
    SessionActions actions;
    // False from save_in_place means that there was nothing to save over and the caller should ask
    // for a name. It is returned both after Init and for a factory preset.
    init_preset(state);
    EXPECT_FALSE(actions.save_in_place(state)) << "after Init the view opens save-as";
    step_preset(state, true);
    EXPECT_FALSE(actions.save_in_place(state)) << "a factory preset is not saved over";
    EXPECT_EQ(current_preset_text(state).first, "Deep");

    // Saving the factory sound under the same name makes it a user preset at the top level, so
    // from here on it can be saved over.
    ASSERT_TRUE(write_user_preset(state, "Deep", std::nullopt));
    state.set(1, 1);
    EXPECT_TRUE(actions.save_in_place(state));
    EXPECT_EQ(status(), "Saved \u201cDeep\u201d");
    EXPECT_FALSE(state.presets().modified);
    EXPECT_NE(store->read({std::nullopt, "Deep"})->find("p2 = 1"), std::string::npos);

    set_presets(state, std::make_shared<Forgetful>(), {});
    // Set by hand so that the session counts as a user preset; the new store has nothing that
    // could be loaded to get there.
    state.presets().place = Place::user(std::nullopt);
    // True although the write fails: the command has been dealt with and the reason is in the
    // status, so no save-as dialog should follow.
    EXPECT_TRUE(actions.save_in_place(state));
    EXPECT_EQ(status(), "the disk is full");
}

// The event that confirms both the save-as dialog and the panel asking whether to replace a
// preset.
warpline_core::RawKind enter() {
    return warpline_core::raw::KeyInput{warpline_core::Key::ENTER, {}, true};
}

TEST_F(PresetSessionTest, SaveAsChecksTheNameAndAsksBeforeReplacing) {
    // Stored with Cutoff at 0, while Init leaves it at 5. Finding "p2 = 5" in the text would
    // therefore mean that Pad had been overwritten.
    add_user(std::nullopt, "Pad", {0, 0, 0, 0});
    const Rect anchor{0, 0, 842, 448};

    init_preset(state);
    auto panel = save_as_dialog(state, anchor);
    ASSERT_TRUE(panel);
    auto& dialog = dynamic_cast<dialog::SaveAs&>(*panel);
    EXPECT_EQ(dialog.name().text(), "New Preset");
    dialog.name().set_text(" bad/name ");
    // A refused name only redraws, so the dialog stays open with the error. The message shows the
    // name without its outer spaces.
    EXPECT_TRUE(std::holds_alternative<Reply::Redraw>(dialog.input(enter(), state).value));
    EXPECT_EQ(dialog.error(), "\"bad/name\" can't be a preset name (no / \\ : or leading dot)");

    // The trailing space is trimmed before the lookup, so this counts as the existing Pad and
    // brings up the confirming panel instead of a write.
    dialog.name().set_text("Pad ");
    auto reply = dialog.input(enter(), state);
    auto* replace = std::get_if<Reply::Replace>(&reply.value);
    ASSERT_TRUE(replace);
    EXPECT_EQ(store->read({std::nullopt, "Pad"})->find("p2 = 5"), std::string::npos) << "nothing written yet";
    // Confirming in the second panel is what writes the preset.
    EXPECT_TRUE(std::holds_alternative<Reply::Close>(replace->panel->input(enter(), state).value));
    EXPECT_EQ(status(), "Saved \u201cPad\u201d");
    EXPECT_EQ(state.presets().name, "Pad");

    // `panel` still owns the first dialog, so it can be used again. This name is free, and one
    // Enter saves and closes without a question.
    dialog.name().set_text("Fresh");
    EXPECT_TRUE(std::holds_alternative<Reply::Close>(dialog.input(enter(), state).value));
    EXPECT_EQ(status(), "Saved \u201cFresh\u201d");
    EXPECT_TRUE(store->exists({std::nullopt, "Fresh"}));
}

TEST_F(PresetSessionTest, SaveAsProposesTheRandomSoundsCategoryAsFolder) {
    // Differs from the sound's category "Bass" only in case. The dialog has to propose the
    // existing folder in its own spelling, not a second one.
    ASSERT_TRUE(store->add_folder("bass"));
    state.presets().random_sound = [](std::uint64_t&, std::span<const float> current,
                                      std::span<const float>) {
        // The fields are the values, the name, the category and the text that begins the comment.
        // The values stay as they are, since only the category matters here.
        return RandomSound{{current.begin(), current.end()}, "Odd Bass", "Bass", "Random Bass"};
    };
    randomise_preset_seeded(state, random::Seed{1});
    auto panel = save_as_dialog(state, {0, 0, 842, 448});
    EXPECT_EQ(dynamic_cast<dialog::SaveAs&>(*panel).folder(), "bass");

    state.presets().random_sound = [](std::uint64_t&, std::span<const float> current,
                                      std::span<const float>) {
        return RandomSound{{current.begin(), current.end()}, "Odd Pad", "Pad", "Random Pad"};
    };
    randomise_preset_seeded(state, random::Seed{1});
    // No folder resembles "Pad", so the category itself is proposed as it is spelled.
    panel = save_as_dialog(state, {0, 0, 842, 448});
    EXPECT_EQ(dynamic_cast<dialog::SaveAs&>(*panel).folder(), "Pad");

    set_presets(state, nullptr, FACTORY);
    EXPECT_EQ(save_as_dialog(state, {0, 0, 842, 448}), nullptr);
}

TEST_F(PresetSessionTest, SeededSoundsAreNamedAndCommentedByTheirSeed) {
    const auto seed = random::parse_seed("M1PRX");
    ASSERT_TRUE(seed);
    std::uint64_t seen_state = 0;
    state.presets().random_sound = [&](std::uint64_t& rng, std::span<const float>,
                                       std::span<const float> base) {
        // Records the generator's state on entry, to show below that it was derived from the seed
        // alone.
        seen_state = rng;
        std::vector<float> v(base.begin(), base.end());
        v[1] = 9;
        return RandomSound{v, "Grim Tide", "Bass", "Random Bass"};
    };
    step_preset(state, true);
    randomise_preset_seeded(state, seed.value());
    // A reference, so the checks after the second randomise see the session's new name, comment
    // and category.
    const auto& s = state.presets();
    EXPECT_EQ(seen_state, random::Seed::rng(seed.value()));
    EXPECT_EQ(s.name, "Grim Tide");
    EXPECT_EQ(s.comment, "Random Bass, seed M1PRX");
    EXPECT_EQ(s.category, "Bass");
    EXPECT_EQ(s.place, Place::none());
    EXPECT_FALSE(s.modified);
    EXPECT_EQ(values(), (std::vector<float>{2, 9, 0, 0.25f}));

    // Without a sound generator a plain randomise takes over: it is named "Random", has no
    // category, and still puts the seed in the comment.
    state.presets().random_sound = nullptr;
    randomise_preset_seeded(state, seed.value());
    EXPECT_EQ(s.name, "Random");
    EXPECT_EQ(s.comment, "Random, seed M1PRX");
    EXPECT_EQ(s.category, std::nullopt);
    const auto once = values();
    // Shape is a stepped parameter, so its random value has to be a whole number.
    EXPECT_EQ(values()[0], std::round(values()[0]));
    // The second run starts from different values than the first and still gives the same result,
    // so the seed decides the outcome and not the current sound.
    randomise_preset_seeded(state, seed.value());
    EXPECT_EQ(values(), once);
}

TEST_F(PresetSessionTest, RandomSeedsComeFromTheSourceAndRarelyRepeatAFlavour) {
    std::vector<std::uint32_t> seeds;
    state.presets().random_sound = [&](std::uint64_t&, std::span<const float> current,
                                       std::span<const float>) {
        return RandomSound{{current.begin(), current.end()}, "x", "c", "x"};
    };
    state.presets().seed_flavour = [&](random::Seed seed) {
        seeds.push_back(seed.value);
        // Parity serves as the flavour, so there are just two and an unsteered draw would repeat
        // the last one half of the time.
        return std::size_t{seed.value % 2};
    };
    state.presets().seed_source = 42;
    randomise_preset(state);
    const auto first = state.presets().comment;
    const auto source = state.presets().seed_source;
    EXPECT_NE(source, 42u);
    state.presets().seed_source = 42;
    // The last flavour influences which seed is taken, so it has to be reset along with the source
    // for the two draws to match.
    state.presets().last_flavour.reset();
    randomise_preset(state);
    EXPECT_EQ(state.presets().comment, first) << "the same source gives the same seed";
    EXPECT_EQ(state.presets().seed_source, source);

    int repeats = 0;
    for (int k = 0; k < 400; ++k) {
        const auto last = state.presets().last_flavour;
        randomise_preset(state);
        repeats += state.presets().last_flavour == last;
    }
    // Avoiding the last flavour on half of the draws leaves a chance of 0.5 × 0.5, or about 100
    // repeats in 400. The lower bound shows that repeats still happen, the upper one that they are
    // held down.
    EXPECT_GT(repeats, 40);
    EXPECT_LT(repeats, 160) << "an even split would repeat 200 times; avoiding halves that";
}

TEST_F(PresetSessionTest, ImportsLoadOrExplainWhyNot) {
    step_preset(state, true);
    state.set(3, 0.5f);
    const auto before = values();
    // Has no preset heading, so it is refused. Only the presence of a message is checked, not its
    // wording.
    import_and_flash(state, "just some notes\n");
    EXPECT_FALSE(status().empty());
    EXPECT_EQ(values(), before);
    EXPECT_EQ(state.presets().name, "Deep");

    import_and_flash(state, "# warpline preset\nformat = 1\nname = Alien\nproduct = Other Synth\n");
    EXPECT_EQ(status(), "it is a Other Synth preset, not Poly-Gorwick");
    EXPECT_EQ(values(), before);

    // An older version of the same product is accepted. Depth was edited to 0.5 and returns to its
    // default of 0.25, because the text gives only p2.
    import_and_flash(state, "# warpline preset\nformat = 1\nname = Mine\nproduct = Poly-Gorwick\n"
                            "version = 0.1.2\np2 = 1\n");
    EXPECT_EQ(status(), "Imported \u201cMine\u201d");
    EXPECT_EQ(values(), (std::vector<float>{2, 1, 0, 0.25f}));
    // An imported sound is loaded but not stored, so it belongs to no place.
    EXPECT_EQ(state.presets().place, Place::none());

    // The section heading decides the folder and name, so the preset is stored as Pads/Soft
    // although its own text calls it Deep.
    const std::string library = "# warpline preset library\nlibrary = 1\n\n[Pads/Soft]\n" + std::string(BASS);
    import_and_flash(state, library);
    EXPECT_EQ(status(), "Imported 1 preset");
    EXPECT_TRUE(store->exists({"Pads", "Soft"}));
    set_presets(state, nullptr, FACTORY);
    // A library goes into the store rather than into the editor, so without a store there is
    // nowhere to put it.
    import_and_flash(state, library);
    EXPECT_EQ(status(), "this editor keeps no user presets");
}

class TakesDrops final : public PresetIo {
public:
    int offered = 0;
    void export_file(std::string_view, std::string_view) override {}
    void import_file() override {}
    // Counts the offer and reports the drop as used, which import_drop passes on as its own
    // result.
    bool import_dropped(const warpline_core::RawKind&) override { return ++offered, true; }
    std::optional<preset_io::Event> take_event() override { return std::nullopt; }
};

TEST_F(PresetSessionTest, DroppedPresetFilesAreImportedAndOtherDropsOffered) {
    const std::string dir = ::testing::TempDir();
    const std::string good = dir + "/drop_good.preset", notes = dir + "/drop_notes.txt";
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the import reads it.
    std::ofstream(good) << KEYS;
    std::ofstream(notes) << "hello";
    EXPECT_FALSE(import_drop(state, warpline_core::raw::DropFiles{{notes}, 0, 0}));
    // The notes file is passed over and the preset after it is imported, so a file of another kind
    // does not end the search.
    EXPECT_TRUE(import_drop(state, warpline_core::raw::DropFiles{{notes, good}, 0, 0}));
    EXPECT_EQ(status(), "Imported \u201cBell\u201d");
    // A preset file that cannot be read still counts as a used drop; the status gives the file's
    // name and the reason.
    EXPECT_TRUE(import_drop(state, warpline_core::raw::DropFiles{{dir + "/missing.preset"}, 0, 0}));
    EXPECT_NE(status().find("missing.preset: "), std::string::npos) << status();
    std::remove(good.c_str());
    std::remove(notes.c_str());

    TakesDrops io;
    const RawKind text = warpline_core::raw::DropText{"hello", 0, 0};
    EXPECT_FALSE(import_drop(state, text));
    EXPECT_TRUE(import_drop(state, text, &io));
    // A drop of file paths is not offered to `io`, even when none of them is a preset, so the
    // count stays at the one text drop.
    EXPECT_FALSE(import_drop(state, warpline_core::raw::DropFiles{{notes}, 0, 0}, &io));
    EXPECT_EQ(io.offered, 1);
}

} // namespace
} // namespace warpline
