/*
 * Runs a plug-in the way a host would and records what it gives back, so tests can check it.
 * PluginTest opens the library and hands out initialised instances, which have to be gone before
 * TearDown deinitialises it. Parameter and state helpers work on an instance directly, while play
 * needs one that is processing, which is what a Running provides for as long as it lives. play
 * cuts a script of events into blocks and gathers audio, statuses and note ends in a Take. Traffic
 * draws all its events from one seeded generator, so adding or removing a single draw changes
 * everything generated after it.
 */
#include "tests/conformance/harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <numeric>
#include <sstream>

namespace conformance {

namespace {

// pixman, which the plug-in loads with cairo, allocates its implementation tables once per load and never
// frees them. Closing the plug-in would unload it too and leave the tables for LeakSanitizer to report on
// every test; held open here, they stay reachable.
const bool pixman_pinned = ::dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr;

} // namespace

void PluginTest::SetUp() {
    std::string error;
    // A fatal failure here makes gtest skip the test body, so tests can use lib without checking
    // it.
    lib = Library::open(plugin_path(), &error);
    ASSERT_NE(lib, nullptr) << error;
    ASSERT_TRUE(lib->init());
}

void PluginTest::TearDown() {
    // gtest calls TearDown even after SetUp failed fatally, so lib may still be null.
    if (lib) lib->deinit();
}

std::unique_ptr<Instance> PluginTest::make(const Host& on) {
    auto instance = Instance::create(*lib, on, PLUGIN_ID);
    if (!instance) {
        // ADD_FAILURE does not stop the test, so the caller carries on with the null it gets and
        // has to check for it.
        ADD_FAILURE() << "create_plugin refused " << PLUGIN_ID;
        return nullptr;
    }
    if (!instance->init()) {
        ADD_FAILURE() << "init failed";
        return nullptr;
    }
    return instance;
}

// Only for an instance that offers the parameter extension, since the pointer is dereferenced
// without a check.
const clap_plugin_params& params_of(const Instance& instance) {
    return *instance.extension<clap_plugin_params>(CLAP_EXT_PARAMS);
}

std::vector<clap_param_info> param_infos(const Instance& instance) {
    const auto& params = params_of(instance);
    // A refused index fails the test but keeps its slot, so positions in the result still match
    // the plug-in's indices.
    std::vector<clap_param_info> infos(params.count(instance.plugin()));
    for (std::uint32_t i = 0; i < infos.size(); ++i)
        if (!params.get_info(instance.plugin(), i, &infos[i]))
            ADD_FAILURE() << "get_info refused index " << i;
    return infos;
}

std::vector<double> values_of(const Instance& instance) {
    const auto& params = params_of(instance);
    std::vector<double> values;
    for (const auto& info : param_infos(instance)) {
        double v = std::nan("");
        // Set to NaN again because the plug-in may have written to v before refusing.
        if (!params.get_value(instance.plugin(), info.id, &v)) v = std::nan("");
        values.push_back(v);
    }
    return values;
}

std::optional<std::vector<std::uint8_t>> save_state(const Instance& instance, std::size_t chunk) {
    const auto* state = instance.extension<clap_plugin_state>(CLAP_EXT_STATE);
    OutStream out(chunk);
    // No state extension and a refused save both give nullopt, which stays distinct from a
    // successful save of zero bytes.
    if (!state || !state->save(instance.plugin(), out.clap())) return std::nullopt;
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return.
    return std::move(out.bytes);
}

bool load_state(const Instance& instance, std::vector<std::uint8_t> bytes, std::size_t chunk) {
    const auto* state = instance.extension<clap_plugin_state>(CLAP_EXT_STATE);
    InStream in(std::move(bytes), chunk);
    // False means either that there is no state extension or that the plug-in rejected the bytes;
    // a test cannot tell which.
    return state && state->load(instance.plugin(), in.clap());
}

void set_params(Instance& instance, std::initializer_list<std::pair<std::uint32_t, double>> values) {
    EventList in;
    // Callers give table indices, not ids: index 3 goes out as id 4. All values are stamped at
    // time 0.
    for (const auto& [index, value] : values) in.param(0, param_id(index), value);
    instance.flush(&in, nullptr, false);
}

::testing::AssertionResult clean(const AudioPort& port, std::uint32_t channels, std::uint32_t frames) {
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* data = port.channel(c);
        for (std::uint32_t k = 0; k < frames; ++k) {
            const float x = data[k];
            // isfinite rejects NaN and both infinities. Zero is its own class and passes, so
            // silence is accepted while a tail decaying into subnormals is not. The scan stops at
            // the first bad sample, lowest channel first.
            if (!std::isfinite(x) || std::fpclassify(x) == FP_SUBNORMAL) {
                std::ostringstream why;
                why << "channel " << c << " frame " << k << " is " << x;
                return ::testing::AssertionFailure() << why.str();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

Running::Running(Instance& instance, double rate, std::uint32_t max_frames) : instance_(instance) {
    if (!instance.activate(rate, 1, max_frames)) return;
    if (!instance.start_processing()) {
        // The destructor does nothing unless ok_ is set, so the activation has to be undone here.
        instance.deactivate();
        return;
    }
    ok_ = true;
}

// Undoes the constructor in reverse order. The instance is held by reference and must outlive this
// object.
Running::~Running() {
    if (!ok_) return;
    instance_.stop_processing();
    instance_.deactivate();
}

// ---- play ----

float Take::peak(std::size_t from, std::size_t to) const {
    float m = 0.0f;
    // The end is clipped to the take, so a range starting past it gives 0. A NaN sample never
    // becomes the maximum, because comparisons with NaN are false; peak therefore cannot reveal
    // one.
    for (std::size_t k = from; k < std::min(to, left.size()); ++k)
        m = std::max({m, std::fabs(left[k]), std::fabs(right[k])});
    return m;
}

std::vector<NoteEndAt> Take::ends_of(std::int32_t note_id) const {
    std::vector<NoteEndAt> found;
    // An exact match: asking for -1 finds only ends that carry -1, not every end. The order of
    // arrival is kept.
    for (const auto& e : ends)
        if (e.note_id == note_id) found.push_back(e);
    return found;
}

namespace {

// A copy of `event` at another time.
void add_at(EventList& list, const clap_event_header& event, std::uint32_t time) {
    // The script is const, so the time is changed in a copy. The buffer is aligned for any event
    // struct because its bytes are read back through a header pointer.
    alignas(std::max_align_t) std::byte copy[256];
    const std::size_t size = std::min<std::size_t>(event.size, sizeof copy);
    std::memcpy(copy, &event, size);
    auto* header = reinterpret_cast<clap_event_header*>(copy);
    // Keeps the header in step with what was copied: an event claiming 300 bytes is cut to 256 and
    // has to say so, or a reader would run past the buffer.
    header->size = static_cast<std::uint32_t>(size);
    header->time = time;
    list.add(*header);
}

} // namespace

// The block size must be above zero, since it is the loop's step. Events stamped at or after
// `frames` are never sent.
Take play(Instance& instance, const EventList& script, std::uint32_t frames, const PlayOptions& options) {
    Take take;
    take.left.assign(frames, 0.0f);
    take.right.assign(frames, 0.0f);
    // Sorts indices rather than the const script. The sort is stable, so events at the same
    // sample, such as an off followed by an on, keep their script order.
    std::vector<std::uint32_t> order(script.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return script.get(a)->time < script.get(b)->time;
    });
    AudioPort port(2, options.block);
    EventList in;
    OutputEvents out;
    std::size_t next = 0;
    bool asleep = false;
    for (std::uint32_t start = 0; start < frames; start += options.block) {
        // The last block may be short: 600 frames in blocks of 256 run as 256, 256 and 88.
        const std::uint32_t n = std::min(options.block, frames - start);
        // Called before the sleep check, so it also runs for blocks the plug-in sleeps through.
        if (options.before_block) options.before_block(start);
        in.clear();
        out.clear();
        // `next` carries over between blocks, so each event goes out once. With blocks of 256, an
        // event at 300 falls in the second block and is sent at 44.
        for (; next < order.size() && script.get(order[next])->time < start + n; ++next)
            add_at(in, *script.get(order[next]), script.get(order[next])->time - start);
        // A skipped block still gets an empty status and a zero mask, so both lists keep one entry
        // per block. Its audio stays at the zeros assigned at the start, and `asleep` holds until
        // an event arrives.
        if (asleep && options.honour_sleep && in.size() == 0) {
            take.statuses.emplace_back();
            take.masks.push_back(0);
            continue;
        }
        // Whatever the plug-in leaves unwritten shows.
        port.fill(0.5f);
        // The port is reused, so a mask left from the previous block would otherwise look like
        // this block's answer.
        port.clap()->constant_mask = 0;
        const clap_process_status status = instance.process({n, &in, &out, &port});
        take.statuses.emplace_back(status);
        take.masks.push_back(port.clap()->constant_mask);
        std::copy_n(port.channel(0), n, take.left.begin() + start);
        std::copy_n(port.channel(1), n, take.right.begin() + start);
        for (const auto* e : out.of_type(CLAP_EVENT_NOTE_END)) {
            const auto& note = *reinterpret_cast<const clap_event_note*>(e);
            // Event times count from the block's start; adding `start` turns 44 in the block at
            // 256 into 300 in the take.
            take.ends.push_back({start + e->time, note.note_id, note.port_index, note.channel, note.key});
        }
        asleep = status == CLAP_PROCESS_SLEEP;
    }
    return take;
}

// ---- Traffic ----

namespace {

template <class Event>
Event header_of(std::uint32_t time, std::uint16_t type, std::uint16_t space = CLAP_CORE_EVENT_SPACE_ID) {
    // Value-initialised, so flags and every field the caller leaves alone are zero.
    Event e{};
    e.header.size = sizeof(Event);
    e.header.time = time;
    e.header.space_id = space;
    e.header.type = type;
    return e;
}

} // namespace

Traffic::Traffic(std::uint64_t seed, std::vector<clap_param_info> params)
    : rng_(seed), params_(std::move(params)) {}

std::uint32_t Traffic::below(std::uint32_t n) noexcept {
    // Gives 0 to n - 1. With n at 0 it returns without drawing, so the generator does not advance.
    return n == 0 ? 0 : static_cast<std::uint32_t>(rng_() % n);
}

double Traffic::uniform(double lo, double hi) noexcept {
    // The standard fixes the sequence of mt19937_64 but not the algorithm of this distribution, so
    // a seed may give other values with another standard library.
    return lo + (hi - lo) * std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
}

double Traffic::value_for(const clap_param_info& info) noexcept {
    const double span = info.max_value - info.min_value;
    // Ten of the twelve outcomes are fixed special cases; the remaining two fall to the default,
    // an ordinary value within the bounds.
    switch (below(12)) {
    case 0:
        return info.min_value;
    case 1:
        return info.max_value;
    case 2:
        return info.default_value;
    case 3:
        // The added 1.0 lets even a parameter whose bounds coincide get values outside them. For
        // bounds 0 and 1 this reaches down to -2, and the next case up to 3.
        return info.min_value - uniform(0.0, 1.0 + span);
    case 4:
        return info.max_value + uniform(0.0, 1.0 + span);
    case 5:
        return std::numeric_limits<double>::quiet_NaN();
    case 6:
        return std::numeric_limits<double>::infinity();
    case 7:
        return -std::numeric_limits<double>::infinity();
    case 8:
        // Finite as a double but far beyond float range, so it gets past a finiteness check made
        // before narrowing.
        return (below(2) ? 1.0 : -1.0) * 1e300;
    case 9:
        return std::numeric_limits<double>::denorm_min();
    default:
        return uniform(info.min_value, info.max_value);
    }
}

void Traffic::note(EventList& list, std::uint32_t time) noexcept {
    // Ons and offs are listed twice to come up twice as often as the others. A note end normally
    // travels from plug-in to host, so receiving one is itself an edge case.
    static constexpr std::uint16_t TYPES[] = {CLAP_EVENT_NOTE_ON,    CLAP_EVENT_NOTE_ON,
                                              CLAP_EVENT_NOTE_OFF,   CLAP_EVENT_NOTE_OFF,
                                              CLAP_EVENT_NOTE_CHOKE, CLAP_EVENT_NOTE_END};
    auto e = header_of<clap_event_note>(time, TYPES[below(6)]);
    // One in four uses the wildcard -1. The other ids come from a wide range, so an off rarely
    // names a note that is sounding.
    e.note_id = below(4) == 0 ? -1 : static_cast<std::int32_t>(below(100000));
    // Mostly playable notes, so voices really sound; the rest probes the edges.
    const bool wild = below(4) == 0;
    // Wild ports run from -1 to 3 and wild channels from -8 to 31, on both sides of MIDI's 0 to
    // 15. The conversion to int keeps the subtraction signed.
    e.port_index = wild ? static_cast<std::int16_t>(static_cast<int>(below(5)) - 1) : 0;
    e.channel = wild ? static_cast<std::int16_t>(static_cast<int>(below(40)) - 8)
                     : static_cast<std::int16_t>(below(2));
    static constexpr std::int16_t ODD_KEYS[] = {-1, -2, 128, 255, 1000, 32767, -32768, 0, 127};
    e.key = wild ? ODD_KEYS[below(9)] : static_cast<std::int16_t>(24 + below(80));
    static constexpr double ODD_VELOCITIES[] = {0.0, -1.0, 2.0, 1e300, -1e300};
    // Drawn independently of `wild`, so a perfectly playable key can still arrive with a NaN or
    // huge velocity. Six in eight are ordinary.
    switch (below(8)) {
    case 0:
        e.velocity = ODD_VELOCITIES[below(5)];
        break;
    case 1:
        e.velocity =
            below(2) ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
        break;
    default:
        e.velocity = uniform(0.05, 1.0);
    }
    list.add(e.header);
}

void Traffic::midi(EventList& list, std::uint32_t time) noexcept {
    const auto byte = [&] { return static_cast<std::uint8_t>(below(256)); };
    std::uint8_t status = byte();
    // Half of them well-formed channel messages of the kinds a keyboard sends.
    if (below(2)) {
        static constexpr std::uint8_t KINDS[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0x90};
        // The low four bits carry the channel: 0x90 with 5 gives 0x95. Note on is listed twice to
        // come up more often.
        status = static_cast<std::uint8_t>(KINDS[below(8)] | below(16));
        list.midi(time, status, static_cast<std::uint8_t>(24 + below(80)),
                  static_cast<std::uint8_t>(below(128)),
                  static_cast<std::uint16_t>(below(8) == 0 ? below(3) : 0));
        return;
    }
    // Nothing is masked here, so the status may be below 0x80 and data bytes may have their top
    // bit set, neither of which a valid message allows.
    list.midi(time, status, byte(), byte(), static_cast<std::uint16_t>(below(8) == 0 ? 0xFFFF : 0));
}

void Traffic::param(EventList& list, std::uint32_t time) noexcept {
    // Without parameters nothing is added, so a block can hold fewer events than it was asked for.
    if (params_.empty()) return;
    const auto& info = params_[below(static_cast<std::uint32_t>(params_.size()))];
    auto e = header_of<clap_event_param_value>(time, CLAP_EVENT_PARAM_VALUE);
    e.param_id = info.id;
    // One in eight carries a bogus pointer, which crashes a plug-in that follows the cookie
    // without checking it.
    e.cookie = below(8) == 0 ? reinterpret_cast<void*>(std::uintptr_t{0xDEADBEEF}) : info.cookie;
    // Each of the four address fields is narrowed on its own, one time in four; about a third of
    // the events (81 in 256) leave all four at -1 and address the whole parameter.
    e.note_id = below(4) == 0 ? static_cast<std::int32_t>(below(1000)) : -1;
    e.port_index = below(4) == 0 ? static_cast<std::int16_t>(below(4)) : -1;
    e.channel = below(4) == 0 ? static_cast<std::int16_t>(below(16)) : -1;
    e.key = below(4) == 0 ? static_cast<std::int16_t>(below(128)) : -1;
    e.value = value_for(info);
    list.add(e.header);
}

void Traffic::junk(EventList& list, std::uint32_t time) noexcept {
    switch (below(9)) {
    case 0: { // a note in another event space
        // The space is drawn from 1 to 0xFFFE, never the core space 0. The key and velocity are
        // valid, so a plug-in that ignores the space would sound a note.
        auto e = header_of<clap_event_note>(time, CLAP_EVENT_NOTE_ON,
                                            static_cast<std::uint16_t>(1 + below(0xFFFE)));
        e.key = 60;
        e.velocity = 1.0;
        list.add(e.header);
        return;
    }
    case 1: { // a parameter value in another event space
        auto e = header_of<clap_event_param_value>(time, CLAP_EVENT_PARAM_VALUE,
                                                   static_cast<std::uint16_t>(1 + below(0xFFFE)));
        e.param_id = params_.empty() ? 1 : params_[below(static_cast<std::uint32_t>(params_.size()))].id;
        e.value = 1e9;
        list.add(e.header);
        return;
    }
    case 2: { // unknown parameter ids
        static constexpr clap_id IDS[] = {0, 118, 9999, 0x7FFFFFFF, CLAP_INVALID_ID};
        auto e = header_of<clap_event_param_value>(time, CLAP_EVENT_PARAM_VALUE);
        e.param_id = IDS[below(5)];
        e.value = 0.5;
        list.add(e.header);
        return;
    }
    case 3: { // an event type past the core ones
        // Core types end at 12. The largest draw gives 65532, which still fits 16 bits without
        // wrapping back onto a core type.
        auto e = header_of<clap_event_note>(time, static_cast<std::uint16_t>(13 + below(0xFFF0)));
        list.add(e.header);
        return;
    }
    case 4: { // a note whose header claims less than a note
        auto e = header_of<clap_event_note>(time, CLAP_EVENT_NOTE_ON);
        // The type says note but the claimed size covers the header alone, so a reader that casts
        // by type without checking the size reads past it.
        e.header.size = sizeof(clap_event_header);
        e.key = 60;
        list.add(e.header);
        return;
    }
    case 5: { // sysex pointing nowhere
        auto e = header_of<clap_event_midi_sysex>(time, CLAP_EVENT_MIDI_SYSEX);
        e.buffer = nullptr;
        // Claims a megabyte behind a null pointer, so the size alone must not be taken as proof of
        // data.
        e.size = 1u << 20;
        list.add(e.header);
        return;
    }
    case 6: { // modulation and expressions, which the instrument does not take
        auto e = header_of<clap_event_param_mod>(time, CLAP_EVENT_PARAM_MOD);
        e.param_id = params_.empty() ? 1 : params_[0].id;
        e.amount = std::numeric_limits<double>::infinity();
        list.add(e.header);
        auto x = header_of<clap_event_note_expression>(time, CLAP_EVENT_NOTE_EXPRESSION);
        x.expression_id = static_cast<clap_note_expression>(below(10));
        x.value = std::numeric_limits<double>::quiet_NaN();
        list.add(x.header);
        return;
    }
    case 7: { // gestures and transports inside the event list
        // Begin or end is drawn alone, so gestures arrive unpaired.
        auto g = header_of<clap_event_param_gesture>(time, below(2) ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                    : CLAP_EVENT_PARAM_GESTURE_END);
        g.param_id = params_.empty() ? 1 : params_[0].id;
        list.add(g.header);
        auto t = transport();
        // transport stamps time 0; the block's time is restored so the list stays in order.
        t.header.time = time;
        list.add(t.header);
        return;
    }
    default: { // MIDI 2
        auto e = header_of<clap_event_midi2>(time, CLAP_EVENT_MIDI2);
        for (auto& word : e.data) word = static_cast<std::uint32_t>(rng_());
        list.add(e.header);
        return;
    }
    }
}

void Traffic::block(EventList& list, std::uint32_t frames, std::uint32_t count) noexcept {
    list.clear();
    // `count` is the number of times drawn, not of events added: some junk adds two events and a
    // parameter event may add none.
    std::vector<std::uint32_t> times(count);
    for (auto& t : times) t = frames == 0 ? 0 : below(frames);
    // Now and then an event stamped past the block, which still has to apply.
    if (count > 0 && below(4) == 0) times.back() = frames + below(1000);
    // Hosts must deliver events in time order. Sorting after the late stamp also moves that one to
    // its place.
    std::sort(times.begin(), times.end());
    for (const std::uint32_t t : times) {
        // Of eight draws, three give notes, two parameters, two MIDI and one junk, so there is
        // usually something sounding for the junk to disturb.
        switch (below(8)) {
        case 0:
        case 1:
        case 2:
            note(list, t);
            break;
        case 3:
        case 4:
            param(list, t);
            break;
        case 5:
        case 6:
            midi(list, t);
            break;
        default:
            junk(list, t);
            break;
        }
    }
}

clap_event_transport Traffic::transport() noexcept {
    auto t = header_of<clap_event_transport>(0, CLAP_EVENT_TRANSPORT);
    // All 32 bits are random, so undefined flags appear too, and flags may vouch for fields that
    // hold nonsense.
    t.flags = static_cast<std::uint32_t>(rng_());
    static constexpr double TEMPOS[] = {120.0, 0.0, -120.0, 1e-300, 1e300, 1e-7, 1e7, 0.5, 999.0, 4.9e-324};
    switch (below(4)) {
    case 0:
        t.tempo = TEMPOS[below(10)];
        break;
    case 1:
        t.tempo =
            below(2) ? std::numeric_limits<double>::quiet_NaN() : -std::numeric_limits<double>::infinity();
        break;
    default:
        t.tempo = uniform(20.0, 400.0);
    }
    t.tempo_inc = uniform(-1.0, 1.0);
    // Raw bit patterns: positions may be negative or enormous, and a loop may end before it
    // starts.
    t.song_pos_beats = static_cast<clap_beattime>(rng_());
    t.song_pos_seconds = static_cast<clap_sectime>(rng_());
    t.loop_start_beats = static_cast<clap_beattime>(rng_());
    t.loop_end_beats = static_cast<clap_beattime>(rng_());
    t.bar_start = static_cast<clap_beattime>(rng_());
    t.bar_number = static_cast<std::int32_t>(rng_());
    t.tsig_num = static_cast<std::uint16_t>(below(3) == 0 ? 0 : below(17));
    // Either zero, which breaks a division by it, or a power of two from 1 to 32.
    t.tsig_denom = static_cast<std::uint16_t>(below(3) == 0 ? 0 : 1u << below(6));
    return t;
}

} // namespace conformance
