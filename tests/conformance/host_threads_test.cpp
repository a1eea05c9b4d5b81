// A host's two threads at once: audio threads process without pause while the main thread queries values
// and texts and saves and loads state. Built under ThreadSanitizer in CI, where any race is a failure.

#include "tests/conformance/harness.h"

#include <atomic>
#include <clap/ext/state.h>
#include <thread>

namespace conformance {
namespace {

class HostThreads : public PluginTest {};

// One instance processing on its own audio thread until told to stop.
class AudioSide {
public:
    AudioSide(Instance& instance, std::uint64_t seed)
        : instance_(instance), traffic_(seed, param_infos(instance)) {}

    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stop_.store(true);
        thread_.join();
    }
    long blocks() const noexcept { return blocks_.load(); }
    bool failed() const noexcept { return failed_.load(); }

private:
    void run() {
        AudioThreadScope audio;
        if (!instance_.start_processing()) {
            failed_ = true;
            return;
        }
        AudioPort out(2, 512);
        EventList in(1 << 18);
        OutputEvents events;
        // At least a few blocks, however fast the main thread is done.
        while (!stop_.load() || blocks_.load() < 8) {
            const std::uint32_t frames = 1 + traffic_.below(512);
            traffic_.block(in, frames, traffic_.below(32));
            if (blocks_ % 16 == 0) in.note_on(0, static_cast<std::int16_t>(48 + blocks_ % 24), 1.0);
            events.clear();
            const clap_event_transport transport = traffic_.transport();
            if (!ran(instance_.process({frames, &in, &events, &out, nullptr, &transport})) ||
                !clean(out, 2, frames))
                failed_ = true;
            if (blocks_ % 50 == 49) instance_.flush(&in, &events, true);
            if (blocks_ % 97 == 96) instance_.reset();
            ++blocks_;
        }
        instance_.stop_processing();
    }

    Instance& instance_;
    Traffic traffic_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::atomic<long> blocks_{0};
};

TEST_F(HostThreads, MainThreadQueriesSavesAndLoadsWhileAudioThreadsProcess) {
    std::unique_ptr<Instance> instances[2] = {make(), make()};
    for (auto& instance : instances) {
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->activate(48000.0, 1, 512));
    }
    const auto infos = param_infos(*instances[0]);
    // Two states to swap between, one of them far from the defaults.
    const auto plain = save_state(*instances[0]);
    ASSERT_TRUE(plain.has_value());
    std::vector<std::uint8_t> moved;
    {
        auto other = make();
        ASSERT_NE(other, nullptr);
        EventList in;
        for (const auto& info : infos) in.param(0, info.id, info.max_value);
        other->flush(&in, nullptr, false);
        moved = save_state(*other).value_or(std::vector<std::uint8_t>{});
        ASSERT_FALSE(moved.empty());
    }

    AudioSide sides[2] = {AudioSide(*instances[0], 53), AudioSide(*instances[1], 59)};
    for (auto& side : sides) side.start();
    for (int round = 0; round < 150; ++round) {
        for (auto& instance : instances) {
            const clap_plugin* p = instance->plugin();
            const auto& params = params_of(*instance);
            for (const auto& info : infos) {
                double v = 0.0;
                ASSERT_TRUE(params.get_value(p, info.id, &v));
                char text[256];
                ASSERT_TRUE(params.value_to_text(p, info.id, v, text, sizeof text));
                double back = 0.0;
                EXPECT_TRUE(params.text_to_value(p, info.id, text, &back)) << text;
            }
            ASSERT_TRUE(save_state(*instance, 1 + round % 7).has_value());
            ASSERT_TRUE(load_state(*instance, round % 2 ? moved : *plain, 1 + round % 11));
        }
    }
    for (auto& side : sides) side.stop();
    for (auto& side : sides) {
        EXPECT_FALSE(side.failed());
        EXPECT_GE(side.blocks(), 8);
    }
    for (auto& instance : instances) instance->deactivate();
}

} // namespace
} // namespace conformance
