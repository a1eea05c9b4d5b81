/*
 * Plays timed events through the built plug-in's CLAP interface and checks the sound that comes
 * out: its pitch, its silence after release, and that it does not depend on the host's block size.
 * A Session owns the library and one activated instance; its render call cuts the events into
 * blocks, processes them in order and joins the output into one stereo buffer. Rendering advances
 * the plug-in's state, so each comparison starts from a fresh Session. The last test works without
 * Session, because it needs an activation that fails.
 */
#include "gorwick/params.h"
#include "tests/host/clap_test_host.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <variant>
#include <vector>

namespace {

using namespace clap_test_host;
namespace p = gorwick::param;

constexpr const char* ID = "labs.tandry.warpline.gorwick";
constexpr double RATE = 48000.0;

// Times in the event types are frames from the start of the whole render, not of a block; render
// turns them into block offsets.
struct NoteOnAt {
    std::uint32_t time;
    std::int16_t key;
};
struct NoteOffAt {
    std::uint32_t time;
    std::int16_t key;
};
struct MidiAt {
    std::uint32_t time;
    std::uint8_t status, data1, data2;
};
// The index is the zero-based place in the parameter table, not the CLAP id, which is one higher.
struct ParamAt {
    std::uint32_t time;
    std::uint32_t index;
    double value;
};
using Event = std::variant<NoteOnAt, NoteOffAt, MidiAt, ParamAt>;

// The generic lambda compiles for every alternative because each has a time member; a new event
// type needs one too.
std::uint32_t time_of(const Event& e) {
    return std::visit([](const auto& x) { return x.time; }, e);
}

struct Stereo {
    std::vector<float> left, right;
};

// One activated plug-in instance rendering a fixed sequence of events in host blocks of a chosen size.
class Session {
public:
    // Brings the plug-in up in the order CLAP demands: library init, create, init, activate,
    // start. If the library cannot be opened, instance_ stays null and ready() tells the test to
    // stop. The activation promises blocks of 1 to 4096 frames, so render must not be given a
    // larger block.
    Session() {
        std::string error;
        lib_ = Library::open(plugin_path(), &error);
        if (!lib_) {
            ADD_FAILURE() << error;
            return;
        }
        EXPECT_TRUE(lib_->init());
        instance_ = Instance::create(*lib_, host_, ID);
        EXPECT_NE(instance_, nullptr);
        EXPECT_TRUE(instance_->init());
        EXPECT_TRUE(instance_->activate(RATE, 1, 4096));
        // CLAP has start_processing called on the audio thread but activate on the main thread, so
        // the scope opens only after activation.
        AudioThreadScope audio;
        EXPECT_TRUE(instance_->start_processing());
    }
    // Undoes the constructor in reverse. The inner braces end the audio thread scope before
    // deactivate, which is a main thread call.
    ~Session() {
        if (instance_) {
            {
                AudioThreadScope audio;
                instance_->stop_processing();
            }
            instance_->deactivate();
            // The instance must go before deinit. Left to the members' own destruction, it would
            // be destroyed after this body, when the library is already shut down.
            instance_.reset();
        }
        if (lib_) lib_->deinit();
    }
    bool ready() const { return instance_ != nullptr; }

    // Takes the events by value so that it can sort its own copy, and returns exactly the number
    // of frames asked for. Events timed at or after the last frame are never sent.
    Stereo render(std::vector<Event> events, std::uint32_t frames, std::uint32_t block) {
        // The sort is stable, so events with equal times reach the plug-in in the order the test
        // wrote them, as with the five parameter changes at frame 0.
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return time_of(a) < time_of(b); });
        Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
        AudioPort port(2, block);
        EventList in;
        OutputEvents sent;
        std::size_t next = 0;
        AudioThreadScope audio;
        for (std::uint32_t start = 0; start < frames; start += block) {
            // The last block may be short: 14000 frames in blocks of 4096 end with one of 1712.
            const std::uint32_t n = std::min(block, frames - start);
            in.clear();
            sent.clear();
            // The cursor carries on from block to block, so each event is sent once. With blocks
            // of 256, an event at frame 4000 falls in the block starting at 3840 and gets offset
            // 160.
            for (; next < events.size() && time_of(events[next]) < start + n; ++next)
                add(in, events[next], time_of(events[next]) - start);
            port.fill(0.0f);
            ProcessArgs args;
            args.frames = n;
            args.in = &in;
            args.out = &sent;
            args.output = &port;
            EXPECT_TRUE(ran(instance_->process(args)));
            std::copy_n(port.channel(0), n, out.left.begin() + start);
            std::copy_n(port.channel(1), n, out.right.begin() + start);
        }
        return out;
    }

private:
    static void add(EventList& in, const Event& e, std::uint32_t offset) {
        if (const auto* on = std::get_if<NoteOnAt>(&e)) in.note_on(offset, on->key, 0.8);
        if (const auto* off = std::get_if<NoteOffAt>(&e)) in.note_off(offset, off->key);
        if (const auto* m = std::get_if<MidiAt>(&e)) in.midi(offset, m->status, m->data1, m->data2);
        if (const auto* prm = std::get_if<ParamAt>(&e)) in.param(offset, prm->index + 1, prm->value);
    }

    // Members are destroyed from the last up, so the instance would go before the library, and the
    // host it was created with outlives both.
    Host host_;
    std::unique_ptr<Library> lib_;
    std::unique_ptr<Instance> instance_;
};

// Averages the frequency over the rising zero crossings in the range. It suits a wave that crosses
// upwards once a period; more crossings would read as a higher pitch.
double measure_hz(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Places the crossing between two samples by a straight line: from -0.25 to 0.75 it
            // lies 0.25 of a frame after the first. Whole frames would be too coarse for the
            // tolerance asked.
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    // The crossings enclose one period fewer than their number: 101 of them across 4800 frames
    // give 100 * 48000 / 4800 = 1000 Hz. With fewer than two there is no period, and the result is
    // 0.
    return crossings > 1 ? (crossings - 1) * RATE / (last - first) : 0.0;
}

double peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t i = from; i < to; ++i) m = std::max(m, double(std::fabs(x[i])));
    return m;
}

TEST(EngineThroughClap, Key60WithTheDefaultSoundIsMiddleCAndEndsAfterRelease) {
    Session s;
    ASSERT_TRUE(s.ready());
    const Stereo out = s.render({NoteOnAt{0, 60}, NoteOffAt{48000, 60}}, 96000, 256);
    for (std::size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    // Measuring starts 0.1 s in, past the onset, and stops at the note's release.
    EXPECT_GT(peak(out.left, 4800, 48000), 0.05);
    EXPECT_NEAR(measure_hz(out.left, 4800, 48000), 261.63, 0.05);
    // The silent stretch begins half a second after the release at frame 48000.
    EXPECT_LT(peak(out.left, 72000, 96000), 1e-6);
    EXPECT_LT(peak(out.right, 72000, 96000), 1e-6);
}

TEST(EngineThroughClap, RendersBitIdenticallyWhateverTheHostBlockSize) {
    // Voices, modulation, stacks, bend, pedal and parameter changes, effects left off.
    const std::vector<Event> events = {
        ParamAt{0, p::WIDTH, 2.0},
        ParamAt{0, p::mod(0, p::MOD_ON), 1.0},
        ParamAt{0, p::mod(0, p::MOD_SOURCE), 8.0}, // "Stack Pos"
        ParamAt{0, p::mod(0, p::MOD_DEST), 8.0},   // "Pan"
        ParamAt{0, p::mod(0, p::MOD_DEPTH), 0.8},
        NoteOnAt{37, 60},
        ParamAt{1203, p::LOW_PASS, 6.5},
        NoteOnAt{2101, 67},
        MidiAt{3333, 0xE0, 0x00, 0x50},
        ParamAt{4000, p::VIBRATO, 1.0},
        MidiAt{5000, 0xB0, 64, 127},
        NoteOffAt{5001, 60},
        ParamAt{6007, p::WAVE, 1.0},
        NoteOnAt{7010, 64},
        MidiAt{8100, 0xB0, 64, 0},
        ParamAt{9000, p::TRIM, -6.0},
        NoteOffAt{10001, 67},
        NoteOffAt{11111, 64},
    };
    constexpr std::uint32_t frames = 14000;
    Stereo reference;
    {
        Session s;
        ASSERT_TRUE(s.ready());
        reference = s.render(events, frames, 4096);
    }
    // Two silent renders would be equal whatever the engine did, so the reference must be audible
    // first.
    ASSERT_GT(peak(reference.left, 0, frames), 0.01);
    for (const std::uint32_t block : {1u, 17u, 64u, 256u}) {
        Session s;
        ASSERT_TRUE(s.ready());
        const Stereo out = s.render(events, frames, block);
        EXPECT_TRUE(out.left == reference.left) << "block " << block;
        EXPECT_TRUE(out.right == reference.right) << "block " << block;
    }
}

TEST(EngineThroughClap, ABadSampleRateFailsActivationWithTheMessageOnStderr) {
    std::string error;
    auto lib = Library::open(plugin_path(), &error);
    ASSERT_NE(lib, nullptr) << error;
    ASSERT_TRUE(lib->init());
    {
        // The inner block destroys the instance and then its host before the library's deinit.
        Host host;
        auto instance = Instance::create(*lib, host, ID);
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->init());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(instance->activate(0.0));
        const std::string said = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the plug-in's id.
        EXPECT_EQ(said.rfind("labs.tandry.warpline.gorwick: ", 0), 0u) << said;
        EXPECT_NE(said.find("sample rate must be positive, not 0\n"), std::string::npos) << said;
        // A refused activation must leave the instance usable: the same one then activates at a
        // proper rate.
        EXPECT_TRUE(instance->activate(RATE));
        instance->deactivate();
    }
    lib->deinit();
}

} // namespace
