/*
 * Exercises the preset actions on the instrument's real parameters and factory bank, without a
 * plug-in host or a running engine. The actions load, randomise, step through, save, import and
 * clear presets on an editor state, and the tests read the results back from its values and its
 * preset session. The last test sends the same actions as requests through the faceplate view and
 * compares the drawn name field.
 */
#include "gorwick/editor_state.h"
#include "gorwick/faceplate.h"
#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "warpline/editor_view.h"
#include "warpline/panels_test.h"
#include "warpline/preset_session.h"
#include "warpline_bridge/telemetry.h"
#include "warpline_core/canvas.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using warpline::Place;
using warpline_model::Preset;

using warpline::testing::QuietLink;

// An editor state holding the factory bank and a store of its own, so no test sees presets another
// one saved.
struct Instrument {
    // Declared before the state, so the list handed to set_presets is destroyed after it.
    std::vector<warpline::FactoryPreset> factory;
    std::unique_ptr<warpline::EditorState> state = gorwick::state(std::make_unique<QuietLink>());

    Instrument() {
        for (const auto& p : gorwick::factory_presets()) factory.push_back({p.category, p.name, p.text});
        warpline::set_presets(*state, std::make_shared<warpline::MemoryStore>(), factory);
    }
    // Returns a copy, so a snapshot stays as it was while later actions change the model.
    std::vector<float> values() const {
        return {state->model().values().begin(), state->model().values().end()};
    }
};

// Gives the last word: "Eerie Muffin" becomes "Muffin". Without a blank, rfind gives npos, adding
// 1 wraps it to 0, and the whole name comes back.
std::string_view noun_of(std::string_view name) {
    return name.substr(name.rfind(' ') + 1);
}

// The bank was made over the default values with its own output level, and a few of its names had their
// adjective changed to keep adjectives unique; everything else is the seed's random sound.
TEST(PresetActions, EverySeedOfTheFactoryBankGivesItsSound) {
    Instrument in;
    std::size_t same_name = 0;
    for (const auto& f : in.factory) {
        const auto preset = Preset::parse(f.text);
        ASSERT_TRUE(preset) << f.name;
        const std::string comment = preset.value().comment.value_or("");
        // The seed's code follows the last "seed " in the comment, and 5 is the length of that
        // word with its blank. In "Random Bass, seed M1PRX" it is found at 13, so the code starts
        // at 18.
        const auto at = comment.rfind("seed ");
        ASSERT_NE(at, std::string::npos) << comment;
        const auto seed = warpline::random::parse_seed(comment.substr(at + 5));
        ASSERT_TRUE(seed) << comment;

        // The preset is loaded first so that what the seed does not decide, such as the output
        // level, is already in place when the values are compared.
        warpline::load_preset(*in.state, preset.value());
        warpline::randomise_preset_seeded(*in.state, seed.value());
        const auto& s = in.state->presets();
        ASSERT_TRUE(s.name);
        EXPECT_EQ(noun_of(*s.name), noun_of(f.name));
        // Adds one for each name that matches in full. The nouns above have to match every time;
        // for the whole name three quarters of the bank is enough.
        same_name += *s.name == f.name;
        EXPECT_EQ(s.category, f.category);
        EXPECT_EQ(s.comment, comment);
        EXPECT_EQ(in.values(), preset.value().values_for(gorwick::params_table())) << f.name;
    }
    EXPECT_GE(same_name, in.factory.size() * 3 / 4);

    // Clears what the last bank preset left, then pins two seeds to fixed results. A change to the
    // random generator that altered the sounds behind known seeds would be likely to show here.
    warpline::init_preset(*in.state);
    warpline::randomise_preset_seeded(*in.state, warpline::random::parse_seed("WBZ9G").value());
    EXPECT_EQ(in.state->presets().name, "Eerie Muffin");
    warpline::randomise_preset_seeded(*in.state, warpline::random::parse_seed("M1PRX").value());
    EXPECT_EQ(in.state->presets().comment, "Random Bass, seed M1PRX");
    EXPECT_EQ(in.state->presets().place, Place::none());
}

TEST(PresetActions, StepFromInitLoadsTheFirstFactoryPresetExactly) {
    Instrument in;
    // Moves one value off its default first, so that the exact comparison after the step has
    // something to catch.
    in.state->set(0, 2);
    warpline::init_preset(*in.state);
    EXPECT_EQ(warpline::step_preset(*in.state, true), std::nullopt);
    const auto& first = in.factory.front();
    EXPECT_EQ(in.state->presets().name, first.name);
    EXPECT_EQ(in.state->presets().place, Place::factory(std::string(first.category)));
    EXPECT_EQ(in.values(), Preset::parse(first.text).value().values_for(gorwick::params_table()));
    EXPECT_EQ(warpline::step_preset(*in.state, false), std::nullopt);
    EXPECT_EQ(in.state->presets().name, in.factory.back().name) << "previous from the first wraps";

    ASSERT_TRUE(warpline::write_user_preset(*in.state, "Mine", std::nullopt));
    const auto saved = in.values();
    // Clears the values again, so the import has to bring them back from the stored text.
    warpline::init_preset(*in.state);
    const auto text = in.state->presets().store->read({std::nullopt, "Mine"});
    ASSERT_TRUE(text);
    ASSERT_TRUE(warpline::import_preset_text(*in.state, *text)) << "our own product and version";
    EXPECT_EQ(in.values(), saved);
}

// The faceplate's commands reach the preset actions, and the name field shows what they did.
TEST(PresetActions, FaceplateCommandsThroughTheView) {
    namespace rq = warpline_model::request;
    Instrument in;
    warpline::EditorView view(*in.state, gorwick::faceplate::FACEPLATE);
    const auto [w, h] = view.frame_size();
    warpline_core::Image frame(w, h);
    // Queues a request in the model as an edit of the editor, then has the view carry it out, so
    // each command is done when this returns.
    const auto post = [&](warpline_model::UiRequest r) {
        in.state->model().edit(warpline_model::EditOrigin::editor).post(std::move(r));
        view.dispatch();
    };
    // Moves the view's clock on by 20, draws a frame and cuts out the name field, 140 by 18 pixels
    // of 4 bytes each. Comparing these bytes shows what the user would see, not just what the
    // session holds.
    const auto field_pixels = [&] {
        view.tick(in.state->now() + 20);
        view.render(frame.span());
        std::vector<std::uint8_t> px;
        for (std::uint32_t y = 11; y < 29; ++y)
            for (std::uint32_t x = 172; x < 312; ++x) px.insert(px.end(), frame.at(x, y), frame.at(x, y) + 4);
        return px;
    };
    view.tick(0);
    // Taken before any preset is loaded, as the picture that InitPreset must bring back at the
    // end.
    const auto init = field_pixels();

    post(rq::StepPreset{true});
    EXPECT_EQ(in.state->presets().name, in.factory.front().name);
    const auto loaded = field_pixels();
    EXPECT_NE(loaded, init) << "the field shows the loaded name";

    post(rq::SavePreset{});
    EXPECT_EQ(view.panel_count(), 1u) << "a factory preset is saved as a new one";
    // Dismisses the panel without saving, so the commands that follow start from the plain
    // faceplate.
    view.cancel();

    post(rq::RandomPreset{});
    EXPECT_EQ(in.state->presets().place, Place::none());
    ASSERT_TRUE(in.state->presets().comment);
    EXPECT_NE(in.state->presets().comment->find(", seed "), std::string::npos);

    post(rq::InitPreset{});
    EXPECT_EQ(in.state->presets().name, std::nullopt);
    // The field must match the first picture byte for byte, so no trace of the loaded or random
    // name may remain.
    EXPECT_EQ(field_pixels(), init);
}

} // namespace
