#pragma once

// What the conformance suite shares: the plug-in loaded through its C ABI only, the host-side helpers for
// parameters and state, an output check, and a generator of the hostile event streams real hosts and
// validators send. Everything random is seeded, so a failure replays.

#include "tests/host/clap_test_host.h"

#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace conformance {

using namespace clap_test_host;

inline constexpr const char* PLUGIN_ID = "labs.tandry.warpline.gorwick";
inline constexpr std::uint32_t MAX_FRAMES = 16384;

// The library opened and its entry initialised for the test; instances made here are initialised.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A created and initialised instance, or null with a test failure.
    std::unique_ptr<Instance> make(const Host& on);
    std::unique_ptr<Instance> make() { return make(host); }

    std::unique_ptr<Library> lib;
    Host host;
};

const clap_plugin_params& params_of(const Instance& instance);
std::vector<clap_param_info> param_infos(const Instance& instance);
// get_value of every parameter in table order; a refused query gives NaN.
std::vector<double> values_of(const Instance& instance);
// The saved state written `chunk` bytes at a time; none when the plug-in refuses.
std::optional<std::vector<std::uint8_t>> save_state(const Instance& instance, std::size_t chunk = SIZE_MAX);
bool load_state(const Instance& instance, std::vector<std::uint8_t> bytes, std::size_t chunk = SIZE_MAX);

// The host id of the parameter at `index` of the instrument's table.
constexpr clap_id param_id(std::uint32_t index) noexcept {
    return index + 1;
}
// Parameter values sent by a flush while inactive, as a host sends automation before it plays.
void set_params(Instance& instance, std::initializer_list<std::pair<std::uint32_t, double>> values);

// Every sample of the first `channels` channels finite and not subnormal.
::testing::AssertionResult clean(const AudioPort& port, std::uint32_t channels, std::uint32_t frames);

// Starts processing on activation and stops it before deactivation.
class Running {
public:
    Running(Instance& instance, double rate, std::uint32_t max_frames = MAX_FRAMES);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    bool ok() const noexcept { return ok_; }

private:
    Instance& instance_;
    bool ok_{false};
};

// A note end the plug-in sent, at the sample of the take it was stamped with.
struct NoteEndAt {
    std::uint32_t time;
    std::int32_t note_id;
    std::int16_t port, channel, key;
};

// What a take of blocks gave back: both channels, each block's status and constant mask (a block the host
// did not call has none), and the note ends.
struct Take {
    std::vector<float> left, right;
    std::vector<std::optional<clap_process_status>> statuses;
    std::vector<std::uint64_t> masks;
    std::vector<NoteEndAt> ends;

    // The largest magnitude on either channel in [from, to).
    float peak(std::size_t from, std::size_t to) const;
    float peak(std::size_t from = 0) const { return peak(from, left.size()); }
    std::vector<NoteEndAt> ends_of(std::int32_t note_id) const;
};

struct PlayOptions {
    std::uint32_t block{256};
    // The host stops calling a plug-in that asked to sleep until it has events for it.
    bool honour_sleep{false};
    // Runs on the main thread before each block, with the block's first sample.
    std::function<void(std::uint32_t)> before_block{};
};

// Plays `frames` samples through a processing instance in blocks. The script's events carry sample times
// counted from the take's start and go out with the blocks they fall in, in time order.
Take play(Instance& instance, const EventList& script, std::uint32_t frames, const PlayOptions& options = {});

// Host traffic of every kind, well-formed or not. Parameter values are drawn inside, at and beyond the
// bounds, and as NaN and infinities.
class Traffic {
public:
    explicit Traffic(std::uint64_t seed, std::vector<clap_param_info> params = {});

    std::mt19937_64& rng() noexcept { return rng_; }
    std::uint32_t below(std::uint32_t n) noexcept;
    double uniform(double lo, double hi) noexcept;

    double value_for(const clap_param_info& info) noexcept;
    // A note event with any of wildcards, out-of-range keys and channels, wrong ports and unpaired offs.
    void note(EventList& list, std::uint32_t time) noexcept;
    void midi(EventList& list, std::uint32_t time) noexcept;
    void param(EventList& list, std::uint32_t time) noexcept;
    // Events no instrument should act on: foreign spaces, unknown types, bogus sizes, unknown ids.
    void junk(EventList& list, std::uint32_t time) noexcept;
    // A block's worth of everything above at sorted times, `count` events in all.
    void block(EventList& list, std::uint32_t frames, std::uint32_t count) noexcept;
    // A transport with random flags and fields, tempos included that no host should send.
    clap_event_transport transport() noexcept;

    const std::vector<clap_param_info>& params() const noexcept { return params_; }

private:
    std::mt19937_64 rng_;
    std::vector<clap_param_info> params_;
};

} // namespace conformance
