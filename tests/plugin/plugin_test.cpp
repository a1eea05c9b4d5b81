/*
 * Drives the built plug-in library the way a host does, from its entry point through the factory
 * to an instance and its extensions. One fixture opens the library and leaves init and deinit to
 * the test, so that tests can count them; the other builds on it and supplies an initialised
 * instance with its parameter extension. Processing tests follow the order of calls CLAP asks for:
 * activate, start, process, stop, deactivate. The other tests check what the plug-in declares
 * about itself, how parameter values and saved state travel, and which calls it must refuse.
 */
#include "gorwick/params.h"
#include "tests/host/clap_test_host.h"

#include <algorithm>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace clap_test_host;

constexpr const char* ID = "labs.tandry.warpline.gorwick";

// Opens the library afresh for each test but does not initialise it. A fatal failure in SetUp
// keeps the test body from running, so the bodies may use lib without checking it.
class PluginLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        lib = Library::open(plugin_path(), &error);
        ASSERT_NE(lib, nullptr) << error;
    }
    std::unique_ptr<Library> lib;
};

TEST_F(PluginLibrary, ExportsOnlyTheEntryWithAFactoryForExactIds) {
    // The entry and its version can be read before init; factories are asked for after it.
    const auto& entry = lib->entry();
    EXPECT_EQ(entry.clap_version.major, 1u);
    ASSERT_TRUE(lib->init());
    // Near misses: a trailing blank, the wrong case, one letter short, and a factory this plug-in
    // does not offer. They would catch a comparison by prefix or one that ignores case.
    for (const char* id : {"clap.plugin-factory ", "CLAP.PLUGIN-FACTORY", "clap.plugin-factor",
                           "clap.preset-discovery-factory", ""})
        EXPECT_EQ(entry.get_factory(id), nullptr) << '"' << id << '"';
    EXPECT_EQ(entry.get_factory(nullptr), nullptr);
    EXPECT_NE(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
    lib->deinit();
}

TEST_F(PluginLibrary, KeepsTheDescriptorUntilTheLastDeinit) {
    ASSERT_TRUE(lib->init());
    ASSERT_TRUE(lib->init());
    // The factory pointer is fetched once and used to the end of the test. What comes and goes
    // with the init count is the descriptor it returns: present at 2 and 1, null at 0.
    const auto* factory = lib->factory();
    ASSERT_NE(factory, nullptr);
    lib->deinit();
    EXPECT_NE(factory->get_plugin_descriptor(factory, 0), nullptr);
    lib->deinit();
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), nullptr);
    // Were the count to fall to -1 here, the next init would bring it back to 0 and the descriptor
    // would stay null.
    lib->deinit(); // one more than the inits does nothing
    ASSERT_TRUE(lib->init());
    EXPECT_NE(factory->get_plugin_descriptor(factory, 0), nullptr);
    lib->deinit();
}

TEST_F(PluginLibrary, DescribesTheOnePlugin) {
    ASSERT_TRUE(lib->init());
    const auto* factory = lib->factory();
    EXPECT_EQ(factory->get_plugin_count(factory), 1u);
    // The only valid index is 0, so 1 is the first one past the end.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const auto* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 2u);
    EXPECT_STREQ(d->id, ID);
    EXPECT_STREQ(d->name, "PolyGorwick");
    EXPECT_STREQ(d->vendor, "Tandry Labs");
    EXPECT_STREQ(d->version, "0.1.7");
    for (const char* s : {d->url, d->manual_url, d->support_url, d->description}) EXPECT_STREQ(s, "");
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "instrument");
    EXPECT_STREQ(d->features[1], "synthesizer");
    EXPECT_STREQ(d->features[2], "stereo");
    // The feature list is an array ended by a null pointer, which is how a host finds its length.
    EXPECT_EQ(d->features[3], nullptr);
    lib->deinit();
}

TEST_F(PluginLibrary, CreatesOnlyForTheExactId) {
    ASSERT_TRUE(lib->init());
    Host host;
    // One letter too many, one too few, a bare prefix and the wrong case: each must give no
    // instance.
    for (const char* id : {"labs.tandry.warpline.gorwickx", "labs.tandry.warpline.gorwic", "labs.tandry", "",
                           "LABS.TANDRY.WARPLINE.GORWICK"})
        EXPECT_EQ(Instance::create(*lib, host, id), nullptr) << id;
    // The instance is a temporary that dies at the end of this statement, before the library is
    // deinitialised.
    EXPECT_NE(Instance::create(*lib, host, ID), nullptr);
    lib->deinit();
}

// Adds a ready instance to the open library. It is initialised but not activated, so each test
// chooses its own sample rate and block sizes.
class PluginInstance : public PluginLibrary {
protected:
    void SetUp() override {
        PluginLibrary::SetUp();
        ASSERT_TRUE(lib->init());
        instance = Instance::create(*lib, host, ID);
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->init());
        // Asked for after init, because CLAP forbids querying extensions before it.
        params = instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
        ASSERT_NE(params, nullptr);
    }
    // The instance has to go before the library's deinit. This also runs when SetUp failed,
    // possibly before there was a library, hence the check.
    void TearDown() override {
        instance.reset();
        if (lib) lib->deinit();
    }
    const clap_plugin* p() const { return instance->plugin(); }

    // Declared before the instance, so the host outlives the plug-in that was created with it.
    Host host;
    std::unique_ptr<Instance> instance;
    const clap_plugin_params* params{nullptr};
};

TEST_F(PluginInstance, AnswersExactlyItsExtensions) {
    // Ids are matched whole, version suffix included. Remote controls and preset load answer to
    // their draft ids as well, for hosts that know just those.
    for (const char* id : {CLAP_EXT_GUI, CLAP_EXT_STATE, CLAP_EXT_PARAMS, CLAP_EXT_NOTE_PORTS,
                           CLAP_EXT_AUDIO_PORTS, CLAP_EXT_LATENCY, CLAP_EXT_TIMER_SUPPORT, "clap.tail",
                           "clap.state-context/2", "clap.voice-info", "clap.remote-controls/2",
                           "clap.remote-controls.draft/2", "clap.preset-load/2", "clap.preset-load.draft/2"})
        EXPECT_NE(p()->get_extension(p(), id), nullptr) << id;
    // Near misses of supported ids, such as state-context without its "/2", and extensions that
    // are not offered. Answering one of them would promise the host functions that do not exist.
    for (const char* id :
         {"clap.gui ", "clap.params.draft", "clap.audio-ports-config", "clap.note-ports-config",
          "clap.state-context", "clap.latenc", "CLAP.GUI", "clap.tail ", "clap.render", "clap.note-name",
          "clap.voice-info.draft", "clap.remote-controls", "clap.preset-load", "clap.thread-pool",
          "clap.posix-fd-support", "clap.thread-check", "clap.log", "clap.timer-support.2", ""})
        EXPECT_EQ(p()->get_extension(p(), id), nullptr) << id;
}

TEST_F(PluginInstance, HasOneStereoOutOneNoteInAndNoLatencyBeforeActivation) {
    const auto* audio = instance->extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    // The second argument asks for the input side: there are no audio inputs and one output, and
    // the note ports further down are the other way round.
    EXPECT_EQ(audio->count(p(), true), 0u);
    EXPECT_EQ(audio->count(p(), false), 1u);
    clap_audio_port_info a{};
    // A port is refused on the side that has none and at the first index past the end.
    EXPECT_FALSE(audio->get(p(), 0, true, &a));
    EXPECT_FALSE(audio->get(p(), 1, false, &a));
    ASSERT_TRUE(audio->get(p(), 0, false, &a));
    EXPECT_EQ(a.id, 0u);
    EXPECT_STREQ(a.name, "main");
    EXPECT_EQ(a.flags, std::uint32_t{CLAP_AUDIO_PORT_IS_MAIN});
    EXPECT_EQ(a.channel_count, 2u);
    EXPECT_STREQ(a.port_type, CLAP_PORT_STEREO);
    // With no audio input there is nothing the output could share its buffer with.
    EXPECT_EQ(a.in_place_pair, CLAP_INVALID_ID);

    const auto* notes = instance->extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS);
    EXPECT_EQ(notes->count(p(), true), 1u);
    EXPECT_EQ(notes->count(p(), false), 0u);
    clap_note_port_info n{};
    EXPECT_FALSE(notes->get(p(), 0, false, &n));
    EXPECT_FALSE(notes->get(p(), 1, true, &n));
    ASSERT_TRUE(notes->get(p(), 0, true, &n));
    EXPECT_EQ(n.id, 0u);
    EXPECT_EQ(n.supported_dialects,
              std::uint32_t{CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE});
    EXPECT_EQ(n.preferred_dialect, std::uint32_t{CLAP_NOTE_DIALECT_CLAP});
    EXPECT_STREQ(n.name, "notes");

    // A host may ask before it activates, so the answer has to be there already.
    EXPECT_EQ(instance->extension<clap_plugin_latency>(CLAP_EXT_LATENCY)->get(p()), 0u);
}

TEST_F(PluginInstance, ListsItsParametersToTheHost) {
    ASSERT_EQ(params->count(p()), gorwick::PARAMS.size());
    clap_param_info info{};
    // Valid indices are 0 to 116, so 117 is the first one refused.
    EXPECT_FALSE(params->get_info(p(), 117, &info));
    for (std::uint32_t i = 0; i < gorwick::PARAMS.size(); ++i) {
        const auto& spec = gorwick::PARAMS[i];
        ASSERT_TRUE(params->get_info(p(), i, &info));
        // The host's id is the index plus one. Saved automation refers to these ids, so reordering
        // the table would point it at other parameters.
        EXPECT_EQ(info.id, i + 1);
        EXPECT_EQ(std::string_view(info.name), spec.name());
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, spec.automatable()) << spec.name();
        // Hidden and automatable are exact opposites: a parameter that cannot be automated is kept
        // out of the host's lists.
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_HIDDEN) != 0, !spec.automatable()) << spec.name();
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, spec.is_discrete()) << spec.name();
        // The table's modulation column, as a host reads it; hidden parameters take none.
        constexpr clap_param_info_flags GLOBAL = CLAP_PARAM_IS_MODULATABLE;
        constexpr clap_param_info_flags PER_VOICE = GLOBAL | CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID |
                                                    CLAP_PARAM_IS_MODULATABLE_PER_KEY |
                                                    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL;
        const auto scope = spec.automatable() ? spec.modulation() : warpline_model::Modulation::none;
        // The mask also includes the per-port flag, which none of the expected values contain, so
        // the plug-in may never claim it. A per-voice parameter carries the general modulatable
        // flag together with the three narrower ones.
        EXPECT_EQ(info.flags & (PER_VOICE | CLAP_PARAM_IS_MODULATABLE_PER_PORT),
                  scope == warpline_model::Modulation::per_voice ? PER_VOICE
                  : scope == warpline_model::Modulation::global  ? GLOBAL
                                                                 : 0u)
            << spec.name();
        EXPECT_EQ(info.min_value, spec.min());
        EXPECT_EQ(info.max_value, spec.max());
        EXPECT_EQ(info.default_value, spec.default_value());
        double v = -1;
        // Nothing has been changed on this instance yet, so each current value has to equal its
        // default.
        ASSERT_TRUE(params->get_value(p(), info.id, &v));
        EXPECT_EQ(v, info.default_value);
    }
}

// Goes from value to text, back to a value and to text again, then compares the two texts. The
// values themselves may differ, because a text can be rounded: the midpoint of a stepped 0 to 1
// parameter is 0.5, which need not survive the trip.
TEST_F(PluginInstance, ValueTextsReadBackToTheSameText) {
    clap_param_info info{};
    for (std::uint32_t i = 0; i < 117; ++i) {
        ASSERT_TRUE(params->get_info(p(), i, &info));
        for (double v :
             {info.min_value, info.default_value, info.max_value, 0.5 * (info.min_value + info.max_value)}) {
            char text[256];
            ASSERT_TRUE(params->value_to_text(p(), info.id, v, text, sizeof text)) << info.name;
            double back = 0;
            ASSERT_TRUE(params->text_to_value(p(), info.id, text, &back)) << info.name << ": " << text;
            char again[256];
            ASSERT_TRUE(params->value_to_text(p(), info.id, back, again, sizeof again));
            EXPECT_STREQ(again, text) << info.name;
        }
    }
    char tiny[2];
    EXPECT_FALSE(params->value_to_text(p(), 1, 0.0, tiny, sizeof tiny)) << "no room for the text and its NUL";
    double v = 0;
    // Text that is not valid UTF-8, an id beyond the last one, 117, and the invalid id are all
    // refused instead of giving some value.
    EXPECT_FALSE(params->text_to_value(p(), 1, "\xff\xfe", &v));
    EXPECT_FALSE(params->text_to_value(p(), 999, "1", &v));
    EXPECT_FALSE(params->value_to_text(p(), CLAP_INVALID_ID, 0.0, tiny, sizeof tiny));
}

TEST_F(PluginInstance, RunsALifecycleFromSilenceThroughNotes) {
    ASSERT_TRUE(instance->activate(48000.0, 1, 512));
    ASSERT_TRUE(instance->start_processing());
    AudioPort out(2, 256);
    // Filled with ones so that silence has to be written: a plug-in that left the buffer alone
    // would fail the zero check below.
    out.fill(1.0f);
    EventList in;
    OutputEvents events;
    ASSERT_TRUE(ran(instance->process({256, &in, &events, &out})));
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t k = 0; k < 256; ++k) ASSERT_EQ(out.channel(c)[k], 0.0f) << "no notes, no sound";

    // The events mix CLAP notes, a parameter change and raw MIDI within one block. The choke at
    // 255 falls on the block's last frame.
    in.note_on(0, 60, 0.8);
    in.param(10, 1, 2.0);
    in.midi(20, 0x90, 64, 100);
    in.note_off(128, 60);
    in.note_choke(255, 64);
    EXPECT_TRUE(ran(instance->process({256, &in, &events, &out})));
    float peak = 0.0f;
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t k = 0; k < 256; ++k) {
            // Checked before the peak is taken, because std::max could pass over a NaN and hide
            // it.
            ASSERT_TRUE(std::isfinite(out.channel(c)[k]));
            peak = std::max(peak, std::fabs(out.channel(c)[k]));
        }
    EXPECT_GT(peak, 0.0f) << "a note sounds";
    // The parameter change came from the host and must not be sent back to it as a new value.
    EXPECT_EQ(events.of_type(CLAP_EVENT_PARAM_VALUE).size(), 0u);

    AudioPort f64(2, 256, AudioPort::Kind::f64);
    // The output port's flags announce no 64-bit support, so such buffers are refused with an
    // error. The calls below then carry on with the same instance.
    EXPECT_EQ(instance->process({256, &in, &events, &f64}), CLAP_PROCESS_ERROR);

    EventList automation;
    automation.param(0, 2, 1.0);
    // Flushes while active, then resets and deactivates. The value read afterwards must still be
    // 1.0, so neither step may undo a parameter change.
    instance->flush(&automation, &events, true);
    instance->reset();
    instance->stop_processing();
    instance->deactivate();
    double v = -1;
    ASSERT_TRUE(params->get_value(p(), 2, &v));
    EXPECT_EQ(v, 1.0) << "the active flush reached the editor's values";
    // The same instance can be activated again, with another sample rate and with a smallest and
    // largest block that are equal.
    ASSERT_TRUE(instance->activate(44100.0, 32, 32));
    instance->deactivate();
}

// No processor is running here, so the flush itself has to update the values the host reads back.
TEST_F(PluginInstance, InactiveFlushUpdatesTheValuesTheHostReads) {
    EventList in;
    OutputEvents out;
    clap_param_info info{};
    ASSERT_TRUE(params->get_info(p(), 0, &info));
    in.param(0, info.id, info.max_value);
    // An id that belongs to no parameter is skipped, and the valid change before it still counts.
    in.param(0, 9999, 1.0);
    instance->flush(&in, &out, false);
    double v = 0;
    ASSERT_TRUE(params->get_value(p(), info.id, &v));
    EXPECT_EQ(v, info.max_value);
    EXPECT_EQ(out.size(), 0u);
}

TEST_F(PluginInstance, StateSavedInOneInstanceLoadsIntoAFreshOne) {
    EventList in;
    in.param(0, 3, 0.3);
    in.param(0, 50, 1.0);
    // Moves two parameters so that the saved state is more than the defaults. The flush also has
    // to cope without an output list.
    instance->flush(&in, nullptr, false);
    const auto* state = instance->extension<clap_plugin_state>(CLAP_EXT_STATE);
    OutStream saved;
    ASSERT_TRUE(state->save(p(), saved.clap()));
    // The editor's one page group rides along as a text pair: "page.fx" = "0".
    const std::size_t pairs = 20u + 8u * 117u;
    ASSERT_EQ(saved.bytes.size(), pairs + 2u + 7u + 2u + 1u);
    EXPECT_EQ(saved.bytes[pairs - 4], 1u);
    EXPECT_EQ(std::string(saved.bytes.begin() + pairs + 2, saved.bytes.begin() + pairs + 9), "page.fx");

    Host other_host;
    auto other = Instance::create(*lib, other_host, ID);
    ASSERT_TRUE(other->init());
    const auto* other_state = other->extension<clap_plugin_state>(CLAP_EXT_STATE);
    InStream in_stream(saved.bytes, 100);
    ASSERT_TRUE(other_state->load(other->plugin(), in_stream.clap()));
    // The new values came from the state and not from the host's own changes, so the host is asked
    // once to read them again.
    EXPECT_EQ(other_host.rescans, 1);
    OutStream again;
    ASSERT_TRUE(other_state->save(other->plugin(), again.clap()));
    // Saving again gives the same bytes, so the load lost nothing, the page pair included.
    EXPECT_EQ(again.bytes, saved.bytes);

    ASSERT_TRUE(other->activate(48000.0));
    ASSERT_TRUE(other->start_processing());
    AudioPort out(2, 64);
    OutputEvents events;
    // Processes without an input event list, which a host may leave out when there is nothing to
    // send.
    EXPECT_TRUE(ran(other->process({64, nullptr, &events, &out})));
    EXPECT_EQ(events.of_type(CLAP_EVENT_PARAM_VALUE).size(), 0u) << "a state load sends no value events";
    other->stop_processing();
    other->deactivate();
}

TEST_F(PluginInstance, RefusesBadSampleRatesAndMisuse) {
    EXPECT_FALSE(instance->activate(0.0));
    EXPECT_FALSE(instance->activate(-48000.0));
    // NaN needs a case of its own: comparing it with zero is false either way, so a plain test for
    // rates at or below zero would let it through.
    EXPECT_FALSE(instance->activate(std::nan("")));
    EXPECT_EQ(instance->process({64, nullptr, nullptr, nullptr}), CLAP_PROCESS_ERROR);
    // The refused rates must leave the instance inactive and usable, or this good one would fail
    // too.
    ASSERT_TRUE(instance->activate(48000.0));
    // A second activation is refused and leaves the first in place, so one deactivate is enough.
    EXPECT_FALSE(instance->activate(48000.0));
    instance->deactivate();
}

} // namespace
