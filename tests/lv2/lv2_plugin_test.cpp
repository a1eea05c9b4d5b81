// The built PolyGorwick.lv2 bundle as an LV2 host meets it: loaded, instantiated and run through lilv.

#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "gorwick/plugin/plugin.h"
#include "tests/host/clap_test_host.h"
#include "tests/lv2/lv2_host.h"
#include "warpline_clap/params.h"
#include "warpline_clap/state.h"
#include "warpline_lv2/ports.h"
#include "warpline_lv2/uris.h"
#include "warpline_model/preset.h"

#include <algorithm>
#include <bit>
#include <clap/ext/state.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <string>
#include <vector>

namespace {

using lv2_test_host::Instance;
using lv2_test_host::World;
using warpline_clap::state::Decoded;
using P = gorwick_plugin::GorwickPlugin;

const auto& PARAMS = gorwick::PARAMS;

// An unknown name fails the test but does not stop it, and the caller goes on with 0.
std::uint32_t id_of(std::string_view name) {
    for (const auto& p : PARAMS)
        if (p.name() == name) return p.raw_id();
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

// Host ids count from 1 and state indices from 0, so id 12 is index 11. An unknown name wraps to
// the largest 32-bit number, for which value_of finds nothing.
std::uint32_t index_of(std::string_view name) {
    return id_of(name) - 1;
}

// The id table is built at the first call and kept. Bytes that do not decode fail the test and
// give an empty Decoded, so later lookups answer "(none)" or NaN.
Decoded decode(const std::vector<std::uint8_t>& bytes) {
    static const auto ids = warpline_clap::ParamIds::make(PARAMS);
    auto decoded = warpline_clap::state::decode(bytes, ids.value());
    EXPECT_TRUE(std::holds_alternative<Decoded>(decoded));
    return std::holds_alternative<Decoded>(decoded) ? std::get<Decoded>(decoded) : Decoded{};
}

// The "(none)" answer lets a test expect that a key is absent.
std::string ui_value(const Decoded& d, std::string_view key) {
    for (const auto& [k, v] : d.ui)
        if (k == key) return v;
    return "(none)";
}

float value_of(const Decoded& d, std::uint32_t index) {
    for (const auto& [i, v] : d.values)
        if (i == index) return v;
    // NaN equals nothing, itself included, so a missing parameter fails any EXPECT_EQ.
    return std::numeric_limits<float>::quiet_NaN();
}

bool finite(const float* samples, std::uint32_t n) {
    return std::all_of(samples, samples + n, [](float s) { return std::isfinite(s); });
}

// A NaN sample leaves the peak as it was, because std::max keeps its first argument when the
// comparison is false. Tests that care about NaN must ask finite() as well.
float peak(const float* samples, std::uint32_t n) {
    float p = 0;
    for (std::uint32_t k = 0; k < n; ++k) p = std::max(p, std::abs(samples[k]));
    return p;
}

// Each test gets a World of its own. Instances are locals of the test body, so they are gone
// before the World is.
class Lv2Plugin : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests use world.plugin()
    // without checking it again.
    void SetUp() override { ASSERT_NE(world.plugin(), nullptr) << "lilv does not find the bundle"; }

    std::unique_ptr<Instance> make(std::optional<std::int32_t> sequence_size = std::nullopt) {
        auto i = Instance::create(world, 48000.0, sequence_size);
        // Not an ASSERT, which needs a function returning void; callers therefore check the
        // pointer themselves.
        EXPECT_NE(i, nullptr);
        if (i) i->activate();
        return i;
    }

    // Keeps the node until TearDown, so a call can stand inside an expectation without leaking
    // when that fails.
    LilvNode* uri(const char* text) {
        nodes.push_back(lilv_new_uri(world.get(), text));
        return nodes.back();
    }
    // Runs even after an assertion has ended the test early, and while the world that made the
    // nodes still exists.
    void TearDown() override {
        for (auto* n : nodes) lilv_node_free(n);
    }

    World world;
    std::vector<LilvNode*> nodes;
};

// Compares the bundle's description with PARAMS without creating an instance, so a stale or wrong
// data file shows up here.
TEST_F(Lv2Plugin, DescribesTheInstrumentAndOneControlPortPerHostParameter) {
    const LilvPlugin* plugin = world.plugin();
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "PolyGorwick");
    lilv_node_free(name);
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(author), "Tandry Labs");
    lilv_node_free(author);
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin))),
                 LV2_CORE__InstrumentPlugin);

    // The URID map must be the only demand: a host lacking any further required feature could not
    // load the plug-in.
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    ASSERT_EQ(lilv_nodes_size(required), 1u);
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get(required, lilv_nodes_begin(required))), LV2_URID__map);
    lilv_nodes_free(required);

    // 0.1.7, numbered so that LV2 does not take it for a development build.
    for (const auto& [property, expected] :
         {std::pair{LV2_CORE__minorVersion, 2}, {LV2_CORE__microVersion, 14}}) {
        LilvNodes* v = lilv_plugin_get_value(plugin, uri(property));
        ASSERT_EQ(lilv_nodes_size(v), 1u) << property;
        EXPECT_EQ(lilv_node_as_int(lilv_nodes_get(v, lilv_nodes_begin(v))), expected) << property;
        lilv_nodes_free(v);
    }

    // Counts the parameters that have a port, for the total checked after the loop.
    std::size_t visible = 0;
    for (const auto& param : PARAMS) {
        LilvNode* symbol = lilv_new_string(world.get(), warpline_lv2::symbol(param).c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
        lilv_node_free(symbol);
        if (!param.automatable()) {
            EXPECT_EQ(port, nullptr) << param.name() << " is hidden from hosts";
            continue;
        }
        ++visible;
        ASSERT_NE(port, nullptr) << param.name();
        LilvNode* port_name = lilv_port_get_name(plugin, port);
        EXPECT_EQ(lilv_node_as_string(port_name), param.name());
        lilv_node_free(port_name);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        ASSERT_TRUE(def && min && max) << param.name();
        // Exact comparison: the decimals written in the bundle must read back as the very same
        // float.
        EXPECT_EQ(lilv_node_as_float(def), param.default_value()) << param.name();
        EXPECT_EQ(lilv_node_as_float(min), param.min()) << param.name();
        EXPECT_EQ(lilv_node_as_float(max), param.max()) << param.name();
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        EXPECT_EQ(lilv_port_has_property(plugin, port, uri(LV2_CORE__integer)), param.is_discrete())
            << param.name();
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        // lilv may give null for a port without scale points, which counts as zero.
        EXPECT_EQ(points ? lilv_scale_points_size(points) : 0u,
                  param.is_discrete() ? param.labels().size() : 0u)
            << param.name();
        LILV_FOREACH(scale_points, it, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, it);
            // A scale point's value is the index of its label, so value 2 must carry labels()[2],
            // in whatever order lilv lists the points. The bound is asserted before the label is
            // read.
            const auto k = static_cast<std::size_t>(lilv_node_as_float(lilv_scale_point_get_value(point)));
            ASSERT_LT(k, param.labels().size());
            EXPECT_EQ(lilv_node_as_string(lilv_scale_point_get_label(point)), param.labels()[k]);
        }
        lilv_scale_points_free(points);
    }
    // The loop only looks up ports it expects; this total catches any extra one.
    EXPECT_EQ(lilv_plugin_get_num_ports(plugin), warpline_lv2::port::FIRST_CONTROL + visible);
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), warpline_lv2::port::LATENCY);

    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_TRUE(lilv_ui_is_a(ui, uri(LV2_UI__X11UI)));
    lilv_uis_free(uis);
}

// What one block carries to both shells: MIDI at frames, parameter changes at its start.
struct Block {
    // Byte triples as MIDI sends them: status, then two data bytes.
    std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 3>>> midi;
    std::vector<std::pair<std::uint32_t, float>> params; // (host id, value)
};

// Runs both shells side by side for 24 blocks of 256 frames. Blocks left empty still run, so held
// notes and delay repeats are compared as well.
TEST_F(Lv2Plugin, RendersTheSameSamplesAsTheClapShell) {
    constexpr std::uint32_t FRAMES = 256;
    constexpr double TEMPO = 140.0;
    // Chords, a note on the last frame, two events on one frame, pitch bend and a synced delay whose time
    // follows the host's tempo.
    std::vector<Block> blocks(24);
    blocks[0].params = {{id_of("Delay On"), 1.0f}, {id_of("Delay Sync"), 1.0f}, {id_of("Reso"), 0.4f}};
    blocks[0].midi = {{0, {0x90, 48, 100}}, {0, {0x90, 55, 90}}, {37, {0x90, 60, 127}}};
    blocks[2].midi = {{255, {0x90, 64, 80}}};
    blocks[3].params = {{id_of("Low Pass"), 6.5f}, {id_of("Mode"), 1.0f}};
    // The bend's data bytes are low then high: 0x50 * 128 + 0 = 10240, a quarter of the way from
    // the centre, 8192, to the top.
    blocks[3].midi = {{100, {0xE0, 0x00, 0x50}}, {100, {0x80, 48, 0}}, {200, {0x90, 67, 64}}};
    blocks[6].midi = {{1, {0x80, 55, 0}}, {129, {0x80, 60, 0}}, {129, {0x90, 72, 1}}};
    blocks[9].params = {{id_of("Gain"), 1.7f}};
    // Releases the last held notes, so blocks 11 to 23 compare only what rings on.
    blocks[10].midi = {{0, {0xB0, 1, 90}}, {64, {0x80, 64, 40}}, {65, {0x80, 67, 0}}, {66, {0x80, 72, 0}}};

    clap_test_host::Host host;
    auto lib = clap_test_host::Library::open(clap_test_host::plugin_path());
    ASSERT_NE(lib, nullptr);
    ASSERT_TRUE(lib->init());
    auto clap = clap_test_host::Instance::create(*lib, host, P::INFO.clap_id.data());
    ASSERT_NE(clap, nullptr);
    ASSERT_TRUE(clap->init());
    ASSERT_TRUE(clap->activate(48000.0, 1, FRAMES));
    ASSERT_TRUE(clap->start_processing());
    clap_test_host::EventList in;
    clap_test_host::OutputEvents out;
    clap_test_host::AudioPort port(2, FRAMES);
    clap_event_transport transport{};
    transport.header = {sizeof(transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO;
    // The CLAP side gets the tempo with each block, the LV2 side just once in block 0, so the LV2
    // shell has to remember it.
    transport.tempo = TEMPO;

    auto lv2 = make();
    ASSERT_NE(lv2, nullptr);

    float loudest = 0.0f;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        in.clear();
        out.clear();
        // Within one frame, in the order of their ports.
        auto params = blocks[b].params;
        // Pairs compare by id first. Control ports are plain floats without an order of their own,
        // so the CLAP events have to follow the port order for both engines to see the same
        // sequence of changes.
        std::sort(params.begin(), params.end());
        for (const auto& [id, value] : params) {
            in.param(0, id, value);
            *lv2->control(id) = value;
        }
        if (b == 0) lv2->events().tempo(0, float(TEMPO));
        for (const auto& [frame, bytes] : blocks[b].midi) {
            in.midi(frame, bytes[0], bytes[1], bytes[2]);
            lv2->events().midi(frame, {bytes[0], bytes[1], bytes[2]});
        }
        clap->process({FRAMES, &in, &out, &port, nullptr, &transport});
        lv2->run(FRAMES);
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float* expected = port.channel(c);
            const float* got = c == 0 ? lv2->left() : lv2->right();
            // Compares bits, so even 0.0 against -0.0 counts as a difference. It stops at the
            // first block that differs, since engine state carries over and later blocks would
            // tell little.
            ASSERT_EQ(std::memcmp(expected, got, FRAMES * sizeof(float)), 0)
                << "block " << b << ", channel " << c << ": first sample " << expected[0] << " vs " << got[0];
        }
        loudest = std::max(loudest, peak(lv2->left(), FRAMES));
    }
    // Two silent shells would also match, so something must have sounded.
    EXPECT_GT(loudest, 0.01f);
    clap->stop_processing();
    clap->deactivate();
    // CLAP wants the plug-in destroyed before the library is deinitialised.
    clap.reset();
    lib->deinit();
}

TEST_F(Lv2Plugin, ReportsTheEngineLatencyAndKeepsControlChangesForTheEditor) {
    auto lv2 = make();
    ASSERT_NE(lv2, nullptr);
    *lv2->control(id_of("Reso")) = 0.625f;
    *lv2->control(id_of("Gain")) = 7.0f; // past its range
    // The control values are only floats in memory until a run lets the plug-in read them.
    lv2->run(64);
    // The limiter's lookahead, 2 ms at 48 kHz, in both of its states.
    EXPECT_EQ(lv2->latency(), 96.0f);
    // The host knows of its own changes.
    EXPECT_FALSE(lv2->state_changed());
    // Reso comes back unchanged, while the 7.0 written to Gain is expected as 2.0, the top of its
    // range.
    const auto d = decode(lv2->state_bytes());
    EXPECT_EQ(value_of(d, index_of("Reso")), 0.625f);
    EXPECT_EQ(value_of(d, index_of("Gain")), 2.0f);
}

TEST_F(Lv2Plugin, SavedProjectRestoresTheSoundAndTheEditorInAFreshInstance) {
    auto a = make();
    ASSERT_NE(a, nullptr);
    // A factory preset sets hidden parameters (the modulation slots) and names the sound.
    const warpline_lv2::Uris uris(P::LV2_URI);
    // Applied before Reso is written, because the preset sets the control ports too and would
    // overwrite the edit.
    ASSERT_TRUE(a->apply_preset(uris.preset("Pad", "Fuzzy Pear").c_str()));
    *a->control(id_of("Reso")) = 0.3f;
    // Lets the plug-in take up the changed port before its state is saved.
    a->run(128);
    const std::string project = a->save_state();
    ASSERT_FALSE(project.empty());
    // Read with no run in between, so it describes the same moment as the project text.
    const auto saved = a->state_bytes();

    auto b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->restore_state(project));
    // The restored port values reach the plug-in only now. This run shows that they do not disturb
    // the state restored beside them.
    b->run(128);
    // Bit for bit, although lilv keeps the port values as text with eight decimals.
    EXPECT_EQ(b->state_bytes(), saved);
    EXPECT_EQ(ui_value(decode(saved), "preset.name"), "Fuzzy Pear");
    EXPECT_EQ(*b->control(id_of("Reso")), 0.3f);

    // Both instances have run 128 frames by now, so whatever moves with time stands at the same
    // point when the note starts.
    for (auto* i : {a.get(), b.get()}) i->events().midi(0, {0x90, 57, 110});
    a->run(512);
    b->run(512);
    EXPECT_EQ(std::memcmp(a->left(), b->left(), 512 * sizeof(float)), 0);
    EXPECT_GT(peak(b->left(), 512), 0.0f);
}

// One instance takes all presets in turn, so a value left behind by an earlier preset would be
// noticed.
TEST_F(Lv2Plugin, AppliesEveryFactoryPresetWithItsNameAndCategory) {
    auto lv2 = make();
    ASSERT_NE(lv2, nullptr);
    const warpline_lv2::Uris uris(P::LV2_URI);
    for (const auto& factory : gorwick::factory_presets()) {
        SCOPED_TRACE(std::string(factory.category) + ": " + std::string(factory.name));
        ASSERT_TRUE(lv2->apply_preset(uris.preset(factory.category, factory.name).c_str()));
        // Lets the plug-in see the port values the preset has set; were they taken for edits by
        // the user, preset.modified could appear below.
        lv2->run(32);
        // Read from the factory text in the order of PARAMS, hidden parameters included.
        const auto expected = warpline_model::Preset::parse(factory.text).value().values_for(PARAMS);
        const auto d = decode(lv2->state_bytes());
        EXPECT_EQ(ui_value(d, "preset.name"), factory.name);
        EXPECT_EQ(ui_value(d, "preset.place"), "factory:" + std::string(factory.category));
        EXPECT_EQ(ui_value(d, "preset.modified"), "(none)");
        for (std::uint32_t i = 0; i < PARAMS.size(); ++i) {
            EXPECT_EQ(value_of(d, i), expected[i]) << PARAMS[i].name();
            // Hidden parameters have no port, so control() would give null for them.
            if (PARAMS[i].automatable()) {
                EXPECT_EQ(*lv2->control(PARAMS[i].raw_id()), expected[i]);
            }
        }
    }
}

// Calls the plug-in's restore function directly, because lilv_state_restore returns no status to
// check.
TEST_F(Lv2Plugin, RefusesBrokenStateAndKeepsWhatItHad) {
    auto lv2 = make();
    ASSERT_NE(lv2, nullptr);
    *lv2->control(id_of("Reso")) = 0.5f;
    lv2->run(16);
    const auto before = lv2->state_bytes();
    auto good = before;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool chunk;
        LV2_State_Status status;
    };
    auto version_9 = good;
    // One byte changes and the rest stays as saved, so nothing but that byte can cause the
    // refusal.
    version_9[4] = 9;
    // The first three cases are wrong in content; the last sends good bytes under the string type,
    // which has a status of its own. The truncated case needs a saved state of at least 40 bytes.
    const std::vector<Case> cases{
        {"bad magic", {'W', 'R', 'P', 'X', 3, 0, 0, 0}, true, LV2_STATE_ERR_UNKNOWN},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), true,
         LV2_STATE_ERR_UNKNOWN},
        {"newer version", version_9, true, LV2_STATE_ERR_UNKNOWN},
        {"not a chunk", good, false, LV2_STATE_ERR_BAD_TYPE},
    };
    const auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(lv2->get(), LV2_STATE__interface));
    ASSERT_NE(iface, nullptr);
    const LV2_URID key = world.urids().map((std::string(P::LV2_URI) + ":state").c_str());
    const LV2_URID chunk = world.urids().map(LV2_ATOM__Chunk);
    const LV2_URID string = world.urids().map(LV2_ATOM__String);
    for (const auto& c : cases) {
        // The retrieve callback cannot capture, so the case and its URIDs travel behind the state
        // handle.
        struct Source {
            const Case* c;
            LV2_URID key, chunk, string;
        } source{&c, key, chunk, string};
        const auto status = iface->restore(
            lilv_instance_get_handle(lv2->get()),
            [](LV2_State_Handle h, std::uint32_t k, std::size_t* size, std::uint32_t* type,
               std::uint32_t* flags) -> const void* {
                auto* s = static_cast<Source*>(h);
                // Null tells the plug-in that a property is not there.
                if (k != s->key) return nullptr;
                *size = s->c->bytes.size();
                *type = s->c->chunk ? s->chunk : s->string;
                *flags = LV2_STATE_IS_POD;
                return s->c->bytes.data();
            },
            &source, 0, nullptr);
        EXPECT_EQ(status, c.status) << c.what;
        // The same instance meets each case, so a refused state must leave nothing behind, not
        // even for the next case.
        EXPECT_EQ(lv2->state_bytes(), before) << c.what;
    }
}

TEST_F(Lv2Plugin, HostileSequencesNeitherCrashNorMakeNoise) {
    constexpr std::uint32_t FRAMES = 128;
    const LV2_URID midi = world.urids().map(LV2_MIDI__MidiEvent);
    const LV2_URID object = world.urids().map(LV2_ATOM__Object);
    const LV2_URID unknown = world.urids().map("urn:polygorwick-test:unknown");
    // First fill writes well-formed atoms, then spoil, where given, damages the finished buffer in
    // ways the forge would not write.
    struct Case {
        const char* what;
        std::function<void(lv2_test_host::Sequence&)> fill;
        std::function<void(LV2_Atom_Sequence&)> spoil;
        bool sounds; // a note still plays
    };
    const std::vector<Case> cases{
        {"unknown event types",
         [&](auto& s) {
             // The 3-byte body is padded to 8. The reader has to step over it to reach the note
             // behind it.
             s.raw(0, unknown, {1, 2, 3});
             s.midi(3, {0x90, 60, 100});
         },
         {},
         true},
        {"frames going backwards",
         [&](auto& s) {
             // The sequence keeps call order, so frame 10 really does follow frame 90 in memory.
             s.midi(90, {0x90, 60, 100});
             s.midi(10, {0x90, 64, 100});
         },
         {},
         true},
        {"frames past the block and negative",
         [&](auto& s) {
             // Both frames lie outside the block's 0 to 127, yet the case expects sound.
             s.midi(-5, {0x90, 60, 100});
             s.midi(1'000'000, {0x90, 64, 100});
         },
         {},
         true},
        {"empty, short and system exclusive MIDI",
         [&](auto& s) {
             // None of these is a playable note: no bytes, a status without data, a system
             // exclusive message, and data bytes without a status.
             s.raw(0, midi, {});
             s.raw(1, midi, {0x90});
             s.raw(2, midi, {0xF0, 1, 2, 3, 0xF7});
             s.raw(3, midi, {0x40, 0x40, 0x40});
         },
         {},
         false},
        {"a position object cut short or without a usable tempo",
         [&](auto& s) {
             // Three bytes are fewer than the 8 of an object body's id and type, so the type
             // cannot be read from them.
             s.raw(0, object, {1, 2, 3});
             s.tempo(1, std::numeric_limits<float>::quiet_NaN());
             s.tempo(2, -20.0f);
         },
         {},
         false},
        {"an event that overruns the sequence",
         [&](auto& s) {
             // The first event starts right behind the sequence header. The sequence body is only
             // 8 + 24 = 32 bytes, so a size of 60000 runs past it while still inside the
             // 65536-byte buffer.
             s.midi(0, {0x90, 60, 100});
         },
         [](LV2_Atom_Sequence& seq) { reinterpret_cast<LV2_Atom_Event*>(&seq + 1)->body.size = 60000; },
         false},
        {"a sequence larger than its buffer",
         [&](auto& s) {
             // The size claims 1 GiB, but the first event is intact and is expected to play. The
             // sequence size offered to the instance gives the plug-in a real limit.
             s.midi(0, {0x90, 60, 100});
         },
         [](LV2_Atom_Sequence& seq) { seq.atom.size = 1u << 30; }, true},
        {"beat time stamps",
         [&](auto& s) {
             // With this unit the time stamps mean beats, not frames, and the case expects
             // silence.
             s.midi(0, {0x90, 60, 100});
         },
         [&](LV2_Atom_Sequence& seq) { seq.body.unit = world.urids().map(LV2_ATOM__beatTime); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The host says how large its sequence buffers are.
        auto lv2 = make(64 * 1024);
        // Each case gets a fresh instance, so a note from one cannot sound in the next.
        ASSERT_NE(lv2, nullptr);
        c.fill(lv2->events());
        if (c.spoil) c.spoil(*lv2->events().atom());
        lv2->run(FRAMES);
        // The limiter delays the output by 96 frames, so a note at frame 90 is heard from frame
        // 186 at the earliest, in this second block. run() has cleared the events by then, so the
        // damage is met once.
        lv2->run(FRAMES);
        EXPECT_TRUE(finite(lv2->left(), FRAMES) && finite(lv2->right(), FRAMES));
        EXPECT_EQ(peak(lv2->left(), FRAMES) > 0.0f, c.sounds);
    }
}

TEST_F(Lv2Plugin, ControlPortsThatAreNotNumbersChangeNothing) {
    auto lv2 = make();
    ASSERT_NE(lv2, nullptr);
    lv2->run(16);
    const auto before = lv2->state_bytes();
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        // control() gives null for parameters without a port, which are skipped. The bad values
        // stay in the ports for both runs below.
        for (const auto& param : PARAMS)
            if (float* port = lv2->control(param.raw_id())) *port = bad;
        // A sounding note, so that a bad value that got through would reach the samples.
        lv2->events().midi(0, {0x90, 60, 100});
        lv2->run(256);
        EXPECT_TRUE(finite(lv2->left(), 256) && finite(lv2->right(), 256)) << bad;
        // Ends the note before the next bad value is tried.
        lv2->events().midi(0, {0x80, 60, 0});
        lv2->run(16);
    }
    // Compares the parameter values only, not the whole state.
    EXPECT_EQ(decode(lv2->state_bytes()).values, decode(before).values);
}

TEST_F(Lv2Plugin, RunsSilentWhileInactiveAndPicksUpWhereItWas) {
    // Created directly, because make() would activate it.
    auto lv2 = Instance::create(world);
    ASSERT_NE(lv2, nullptr);
    lv2->run(64); // a careless host: run before activate
    EXPECT_EQ(peak(lv2->left(), 64), 0.0f);
    lv2->activate();
    *lv2->control(id_of("Reso")) = 0.75f;
    // Hands Reso to the plug-in before the restart; the value must still be in the state after
    // deactivate and activate.
    lv2->run(64);
    lv2->deactivate();
    lv2->activate();
    lv2->run(64);
    EXPECT_EQ(value_of(decode(lv2->state_bytes()), index_of("Reso")), 0.75f);
}

} // namespace
