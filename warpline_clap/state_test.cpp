/*
 * Checks the state format at two levels: the codec on hand-built bytes, and the plugin's state
 * extension on whole instances with test streams. The codec tests write their input with a small
 * builder of their own, so encoder and decoder cannot agree on a shared mistake unnoticed. The
 * extension tests save and load through the host interface, then look at the editor model, the
 * host's counters and the bridge to see what a load did and did not cause.
 */
#include "tests/host/clap_test_host.h"
#include "warpline_clap/entry.h"
#include "warpline_clap/state.h"
#include "warpline_clap/test_support.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace warpline_clap {
namespace {

using Bytes = std::vector<std::uint8_t>;

const auto& PARAMS = testing::test_params();
const ParamIds& ids() {
    // Built on first use and shared by the tests that follow.
    static const ParamIds IDS = ParamIds::make(PARAMS).value();
    return IDS;
}

// A state built field by field, so a test can write exactly the bytes it needs.
struct Writer {
    Bytes b;
    Writer& raw(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Writer& u16(std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    Writer& u32(std::uint32_t v) {
        for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    Writer& f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    // Writes the length as it is, without cutting. Tests that need a wrong length call u16 and raw
    // themselves.
    Writer& text(std::string_view s) { return u16(static_cast<std::uint16_t>(s.size())).raw(s); }
};

std::string error_of(const Bytes& b) {
    const auto r = state::decode(b, ids());
    const auto* e = std::get_if<state::DecodeError>(&r);
    // A successful decode gives an empty string, which matches none of the expected messages, so a
    // broken state that gets accepted fails its case.
    return e ? state::message(*e) : "";
}

state::Decoded decoded(const Bytes& b) {
    auto r = state::decode(b, ids());
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // The fallback below lets the test go on with an empty result.
    EXPECT_TRUE(std::holds_alternative<state::Decoded>(r)) << error_of(b);
    return std::holds_alternative<state::Decoded>(r) ? std::get<state::Decoded>(std::move(r))
                                                     : state::Decoded{};
}

TEST(StateDecode, NamesWhatIsWrongWithABrokenState) {
    struct Case {
        Bytes bytes;
        const char* message;
    };
    // The truncated cases each stop at a different field: the version 1 blob claims three entries
    // and holds two, the version 2 blob lacks its zoom, one version 3 blob lacks the pair count,
    // and another promises a five-byte text but holds two bytes. The 65537 pairs come with exactly
    // 4 * 65537 bytes, just enough for the count to be believed and reported as too many.
    const Case cases[] = {
        {Writer().raw("WRP").b, "not warpline state (bad magic)"},
        {Writer().raw("WRPX").u32(3).u32(0).b, "not warpline state (bad magic)"},
        {{}, "not warpline state (bad magic)"},
        {Writer().raw("WRPL").u32(3).raw("\0\0\0").b, "state is truncated"},
        {Writer().raw("WRPL").u32(4).u32(0).b, "state version 4 is newer than this build supports (3)"},
        {Writer().raw("WRPL").u32(0).u32(0).b, "state version 0 is newer than this build supports (3)"},
        {Writer().raw("WRPL").u32(1).u32(3).u32(10).f32(1).u32(20).f32(1).b, "state is truncated"},
        {Writer().raw("WRPL").u32(2).u32(2).u32(10).f32(1).u32(20).f32(1).b, "state is truncated"},
        {Writer().raw("WRPL").u32(3).u32(0).f32(1).b, "state is truncated"},
        {Writer().raw("WRPL").u32(3).u32(0).f32(1).u32(1).text("page.main").u16(5).raw("ab").b,
         "state is truncated"},
        {Writer()
             .raw("WRPL")
             .u32(3)
             .u32(0)
             .f32(1)
             .u32(state::MAX_UI_PAIRS + 1)
             .raw(std::string(4 * 65537, '\0'))
             .b,
         "state holds 65537 UI text pairs, more than 65536"},
        {Writer().raw("WRPL").u32(3).u32(0).f32(1).u32(0).raw(std::string(state::MAX_STATE_BYTES, ' ')).b,
         "state is larger than 16 MiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.message) << c.message;
}

TEST(StateDecode, ReadsOlderVersionsAndDropsUnknownIds) {
    // Id 20 is written before id 10, so the result shows both the mapping to indices 1 and 0 and
    // that blob order is kept.
    const auto v1 = decoded(Writer().raw("WRPL").u32(1).u32(2).u32(20).f32(2).u32(10).f32(3).b);
    ASSERT_EQ(v1.values.size(), 2u);
    EXPECT_EQ(v1.values[0], std::make_pair(std::uint32_t{1}, 2.0f));
    EXPECT_EQ(v1.values[1], std::make_pair(std::uint32_t{0}, 3.0f));
    EXPECT_FALSE(v1.zoom);

    // Of the three entries only id 40 is in the table. The zoom of 1.1 snaps to the step 1.0.
    const auto v2 = decoded(Writer()
                                .raw("WRPL")
                                .u32(2)
                                .u32(3)
                                .u32(99)
                                .f32(1)
                                .u32(CLAP_INVALID_ID)
                                .f32(1)
                                .u32(40)
                                .f32(0.5f)
                                .f32(1.1f)
                                .b);
    ASSERT_EQ(v2.values.size(), 1u);
    EXPECT_EQ(v2.values[0].first, 3u);
    EXPECT_EQ(v2.zoom, 1.0f);
    EXPECT_TRUE(v2.ui.empty());

    // Covers two tolerances at once: a NaN zoom is ignored, and so are bytes after the zoom in a
    // version 2 state.
    const auto nan_zoom = decoded(Writer().raw("WRPL").u32(2).u32(0).f32(std::nanf("")).raw("trailing").b);
    EXPECT_FALSE(nan_zoom.zoom);

    const auto v3 = decoded(Writer()
                                .raw("WRPL")
                                .u32(3)
                                .u32(0)
                                .f32(1.8f)
                                .u32(2)
                                .text("page.a")
                                .text("2")
                                .text("preset.name")
                                .text("bad\xff")
                                .b);
    EXPECT_EQ(v3.zoom, 2.0f);
    ASSERT_EQ(v3.ui.size(), 2u);
    EXPECT_EQ(v3.ui[1].second, "bad\xEF\xBF\xBD");
}

TEST(StateText, CutsLongTextsAtACharacterBoundary) {
    const std::string ascii(70000, 'a');
    EXPECT_EQ(state::cut_text(ascii).size(), 65535u);
    // The lead byte sits at index 65534, the last one within the limit, and its continuation bytes
    // fall outside, so the whole character has to go.
    std::string straddling(65534, 'a');
    straddling += "\xE2\x80\x9C"
                  "tail"; // a three-byte character over the limit
    EXPECT_EQ(state::cut_text(straddling).size(), 65534u);
    // C3 before 'b' and E2 80 before 'z' each become one U+FFFD, although the second is two bytes
    // long; the complete four-byte character passes through. The literals are split because 'b'
    // would otherwise be read as part of the hex escape.
    EXPECT_EQ(state::utf8_lossy("a\xC3"
                                "b\xE2\x80z\xF0\x9F\x8E\xB9"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBDz\xF0\x9F\x8E\xB9");
}

TEST(StateEncode, RoundTripsValuesUiAndZoom) {
    const float values[] = {2.5f, 2.0f, 1.0f, -0.25f};
    const state::TextPairs ui{{"page.main", "1"}, {"preset.name", std::string(70000, 'x')}};
    const auto bytes = state::encode(PARAMS, values, ui, 1.5f);
    // The fixed fields and parameters, then each text with its two length bytes. The last text is
    // cut from 70000 to 65535.
    EXPECT_EQ(bytes.size(), 20 + 8 * PARAMS.size() + 2 + 9 + 2 + 1 + 2 + 11 + 2 + 65535);
    const auto d = decoded(bytes);
    ASSERT_EQ(d.values.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(d.values[i], std::make_pair(i, values[i]));
    EXPECT_EQ(d.zoom, 1.5f);
    EXPECT_EQ(d.ui[0], ui[0]);
    EXPECT_EQ(d.ui[1].second.size(), 65535u);
}

// Through the state extension of the test instrument.
struct StateInstance : testing::InProcess<testing::TestPlugin> {
    const clap_plugin_state* state;

    StateInstance() {
        // The plugin is initialised before the extension is fetched and used.
        plugin->init(plugin);
        state = ext<clap_plugin_state>(CLAP_EXT_STATE);
    }
    MainThread<testing::TestPlugin>& main() const { return *typed().main_thread(); }
    Bytes save() const {
        clap_test_host::OutStream out(7);
        EXPECT_TRUE(state->save(plugin, out.clap()));
        return out.bytes;
    }
    bool load(const Bytes& bytes) const {
        clap_test_host::InStream in(bytes, 5);
        return state->load(plugin, in.clap());
    }
    float value(std::uint32_t index) const { return main().editor->try_get()->model().value(index); }
};

TEST(StateExtension, SavesInOneInstanceAndLoadsIntoAnotherByteForByte) {
    StateInstance a;
    clap_test_host::EventList in;
    in.param(0, 10, 3.25);
    in.param(0, 40, -0.5);
    static_cast<const clap_plugin_params*>(a.plugin->get_extension(a.plugin, CLAP_EXT_PARAMS))
        ->flush(a.plugin, in.clap(), nullptr);
    (*a.main().editor->try_borrow_mut())
        ->restore_ui_state(state::TextPairs{{"page.main", "2"},
                                            {"preset.name", "Deep"},
                                            {"preset.comment", "low"},
                                            {"preset.place", "user:Pads"},
                                            {"preset.modified", "1"}});
    a.main().zoom = 1.25f;
    const Bytes saved = a.save();

    StateInstance b;
    ASSERT_TRUE(b.load(saved));
    EXPECT_EQ(b.value(0), 3.25f);
    EXPECT_EQ(b.value(3), -0.5f);
    EXPECT_EQ(b.main().zoom, 1.25f);
    const warpline::EditorState& editor = *b.main().editor->try_get();
    EXPECT_EQ(editor.shown_pages()[0], 2u);
    EXPECT_EQ(editor.presets().name, "Deep");
    EXPECT_EQ(editor.presets().comment, "low");
    EXPECT_EQ(editor.presets().place, warpline::Place::user("Pads"));
    EXPECT_TRUE(editor.presets().modified);
    EXPECT_EQ(b.host.rescans, 1);
    EXPECT_EQ(b.host.last_rescan_flags, std::uint32_t{CLAP_PARAM_RESCAN_VALUES});
    // Saving again compares every field at once, including the order of the UI pairs.
    EXPECT_EQ(b.save(), saved);

    clap_test_host::OutputEvents out;
    // The link is drained by hand to look at both effects: no event goes out to the host, yet the
    // engine side's mirror holds the loaded value.
    b.main().link->ui_to_host(PARAMS, out.clap(), nullptr);
    EXPECT_EQ(out.size(), 0u) << "a load sends no value events";
    EXPECT_EQ(b.main().link->end().mirror(0), 3.25f);
}

TEST(StateExtension, ALoadIsAHostEditThatClearsUndoAndLeavesThePresetUntouchedByIt) {
    StateInstance s;
    // Taken before any edit, so loading it later has to bring parameter 0 back to 5.0.
    const Bytes defaults = s.save();
    {
        auto editor = s.main().editor->try_borrow_mut();
        (*editor)->set(0, 1.0f);
        (*editor)->set(0, 2.0f);
        // Leaves an entry to redo, so the redo check after the load has something that must have
        // been cleared.
        ASSERT_TRUE((*editor)->undo());
        ASSERT_EQ((*editor)->model().undo_stack().redo_count(), 1u);
        (*editor)->clear_engine_touched();
    }
    ASSERT_TRUE(s.load(defaults));
    auto editor = s.main().editor->try_borrow_mut();
    EXPECT_EQ((*editor)->model().value(0), 5.0f);
    EXPECT_FALSE((*editor)->undo());
    EXPECT_FALSE((*editor)->redo());
    EXPECT_FALSE((*editor)->presets().modified);
    EXPECT_FALSE((*editor)->engine_touched()) << "nothing for the host to flush";
    EXPECT_EQ(s.host.flush_requests, 0);
}

TEST(StateExtension, MissingOrNonFiniteEntriesTakeDefaultsAndValuesAreClamped) {
    StateInstance s;
    // Each parameter takes another path: NaN falls back to the default 5.0, 7.0 is clamped to 2.0,
    // index 2 has no entry at all, and infinity becomes the default 0.0 instead of being clamped
    // to the top of the range.
    ASSERT_TRUE(s.load(Writer()
                           .raw("WRPL")
                           .u32(1)
                           .u32(3)
                           .u32(10)
                           .f32(std::nanf(""))
                           .u32(20)
                           .f32(7.0f)
                           .u32(40)
                           .f32(std::numeric_limits<float>::infinity())
                           .b));
    EXPECT_EQ(s.value(0), 5.0f);
    EXPECT_EQ(s.value(1), 2.0f);
    EXPECT_EQ(s.value(2), 0.0f);
    EXPECT_EQ(s.value(3), 0.0f);
}

TEST(StateExtension, AFailedLoadChangesNothing) {
    StateInstance s;
    // Moves the value to 8.0, away from the default 5.0 and from the 1.0 carried by the blobs
    // below, so a reset or a partial load would show.
    ASSERT_TRUE(s.load(Writer().raw("WRPL").u32(1).u32(1).u32(10).f32(8.0f).b));
    EXPECT_FALSE(s.load(Writer().raw("WRPL").u32(9).u32(0).b));
    EXPECT_FALSE(s.load(Writer().raw("WRPL").u32(1).u32(5).u32(10).f32(1.0f).b));
    // The bytes themselves are valid, so only the stream failure can make this load fail.
    clap_test_host::InStream broken(Writer().raw("WRPL").u32(1).u32(1).u32(10).f32(1.0f).b);
    broken.fail = true;
    EXPECT_FALSE(s.state->load(s.plugin, broken.clap()));
    {
        // While this borrow is held, load and save must both report failure rather than touch the
        // editor.
        auto busy = s.main().editor->try_borrow_mut();
        EXPECT_FALSE(s.load(Writer().raw("WRPL").u32(1).u32(1).u32(10).f32(1.0f).b));
        clap_test_host::OutStream out;
        EXPECT_FALSE(s.state->save(s.plugin, out.clap()));
    }
    EXPECT_EQ(s.value(0), 8.0f);
    // The single rescan belongs to the first, successful load.
    EXPECT_EQ(s.host.rescans, 1);

    clap_test_host::OutStream refusing;
    refusing.fail = true;
    EXPECT_FALSE(s.state->save(s.plugin, refusing.clap()));
}

} // namespace
} // namespace warpline_clap
