// gorwick-render as a user runs it: MIDI files written here, played by the built tool through the built
// plug-in, and the WAV files it leaves read back.

#include "tools/render/midi_fixture.h"
#include "warpline_host_native/test_scratch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace gorwick_render {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Timed;
using warpline_host_native::testing::ScratchDir;
using warpline_host_native::testing::slurp;

constexpr double RATE = 48000.0;
// 480 ticks a quarter note at the files' 120 BPM: 960 ticks a second, 50 frames a tick.
constexpr std::uint16_t DIVISION = 480;
constexpr std::uint32_t FRAMES_PER_TICK = 50;

Bytes format0(const std::vector<Timed>& events) {
    return testing::cat({testing::header(0, 1, DIVISION), testing::track_of(events)});
}

Bytes format1(const std::vector<std::vector<Timed>>& tracks) {
    Bytes file = testing::header(1, static_cast<std::uint16_t>(tracks.size()), DIVISION);
    for (const auto& t : tracks) {
        const Bytes chunk = testing::track_of(t);
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    return file;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The left channel of a 32-bit float stereo WAV file; empty when it is not one.
std::vector<float> left_of(const fs::path& wav) {
    const std::string b = slurp(wav);
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    for (std::size_t at = 12; at + 8 <= b.size(); at += 8 + ((u32(at + 4) + 1) & ~1u)) {
        if (b.compare(at, 4, "data") != 0) continue;
        const std::size_t frames = std::min<std::size_t>(u32(at + 4), b.size() - at - 8) / 8;
        std::vector<float> left(frames);
        for (std::size_t i = 0; i < frames; ++i) std::memcpy(&left[i], b.data() + at + 8 + 8 * i, 4);
        return left;
    }
    return {};
}

// Runs the built renderer on `file` (with options `extra`) and gives back the left channel it wrote.
std::vector<float> render(const ScratchDir& dir, const Bytes& file, const std::vector<std::string>& extra) {
    const fs::path midi = dir.path() / "in.mid", wav = dir.path() / "out.wav", said = dir.path() / "said";
    write_file(midi, file);
    fs::remove(wav);
    std::vector<std::string> args{GORWICK_RENDER, "--midi", midi.string(), "--out", wav.string()};
    args.insert(args.end(), {"--rate", "48000", "--tail", "0"});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    EXPECT_TRUE(spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "gorwick-render failed: " << slurp(said);
    return left_of(wav);
}

Bytes note_on(std::uint8_t channel, std::uint8_t key) {
    return {std::uint8_t(0x90 | channel), key, 100};
}
Bytes note_off(std::uint8_t channel, std::uint8_t key) {
    return {std::uint8_t(0x80 | channel), key, 0};
}
Bytes controller(std::uint8_t channel, std::uint8_t number, std::uint8_t value) {
    return {std::uint8_t(0xB0 | channel), number, value};
}
// `bend` from -1 to 1 of the channel's range.
Bytes pitch_bend(std::uint8_t channel, double bend) {
    const auto v = static_cast<std::uint16_t>(std::clamp(std::lround(8192 + bend * 8192), 0l, 16383l));
    return {std::uint8_t(0xE0 | channel), std::uint8_t(v & 0x7F), std::uint8_t(v >> 7)};
}

// Where the sound first passes a small fraction of its peak.
std::size_t onset(const std::vector<float>& x) {
    float peak = 0.0f;
    for (const float v : x) peak = std::max(peak, std::fabs(v));
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.01f * peak) return i;
    return x.size();
}

// The frequency of the strongest partial between `lo` and `hi` Hz in x[from, to), to a hundredth of a Hz.
double partial(const std::vector<float>& x, double from_s, double to_s, double lo, double hi) {
    const auto from = static_cast<std::size_t>(from_s * RATE), to = static_cast<std::size_t>(to_s * RATE);
    const auto level = [&](double hz) {
        double re = 0, im = 0;
        const std::size_t n = to - from;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
            const double phase = 2 * std::numbers::pi * hz * double(i) / RATE;
            re += w * x[from + i] * std::cos(phase);
            im += w * x[from + i] * std::sin(phase);
        }
        return re * re + im * im;
    };
    double best = lo, best_level = level(lo);
    const auto scan = [&](double a, double b, double step) {
        for (double hz = a; hz <= b; hz += step)
            if (const double l = level(hz); l > best_level) best = hz, best_level = l;
    };
    scan(lo, hi, 1.0);
    for (const double step : {0.1, 0.01}) scan(best - 10 * step, best + 10 * step, step);
    return best;
}

// A DAW's export compensates the limiter's lookahead: a note sounds at the frame its file gives, at the
// file's first sample too, and at the same frame whether "Limit" is on or off. What remains is the few
// samples the oscillators' band-limiting takes to rise.
TEST(RenderLatency, NotesSoundAtTheFramesTheirFileGivesWithLimitOnAndOff) {
    ScratchDir dir("gorwick-render-latency");
    for (const std::uint32_t tick : {0u, 240u}) {
        SCOPED_TRACE("note at tick " + std::to_string(tick));
        const Bytes file = format0({{tick, note_on(0, 60)}, {tick + 240, note_off(0, 60)}});
        const std::size_t frame = tick * FRAMES_PER_TICK;
        const auto off = render(dir, file, {"--set", "Limit=Off"});
        const auto on = render(dir, file, {"--set", "Limit=On"});
        ASSERT_EQ(off.size(), frame + 240 * FRAMES_PER_TICK);
        ASSERT_EQ(on.size(), off.size());
        EXPECT_EQ(onset(on), onset(off));
        EXPECT_GE(onset(off), frame);
        EXPECT_LT(onset(off), frame + 8);
    }
}

// Two notes on two member channels of the default MPE zone, the first bent by a whole tone within a bend
// range of 12 semitones that its channel's RPN 0 sets. The configuration travels as RPNs too.
std::vector<std::vector<Timed>> mpe_tracks() {
    std::vector<Timed> setup{
        {0, controller(0, 101, 0)}, {0, controller(0, 100, 6)}, {0, controller(0, 6, 15)}, // lower zone
    };
    std::vector<Timed> bent{
        {0, controller(1, 101, 0)}, {0, controller(1, 100, 0)}, {0, controller(1, 6, 12)},
        {0, controller(1, 38, 0)},  {0, note_on(1, 57)},
    };
    // More small steps in one block than a host's event list of the usual size holds, as a dense
    // controller records them.
    constexpr int STEPS = 3000;
    for (int i = 1; i <= STEPS; ++i) bent.push_back({480, pitch_bend(1, 2.0 / 12.0 * i / STEPS)});
    bent.push_back({960, note_off(1, 57)});
    const std::vector<Timed> plain{{0, note_on(2, 64)}, {960, note_off(2, 64)}};
    return {setup, bent, plain};
}

std::vector<Timed> merged(const std::vector<std::vector<Timed>>& tracks) {
    std::vector<Timed> all;
    for (const auto& t : tracks) all.insert(all.end(), t.begin(), t.end());
    std::stable_sort(all.begin(), all.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    return all;
}

double key_hz(int key) {
    return 440.0 * std::exp2((key - 69) / 12.0);
}

// The same performance as one track and as a track per channel plays the same, and its events reach the
// plug-in in order: the bend range before the bend, every step of the bend, each on its own channel.
TEST(RenderMpe, AMemberChannelsBendMovesOnlyItsOwnNoteFromFormat0And1Files) {
    ScratchDir dir("gorwick-render-mpe");
    const auto tracks = mpe_tracks();
    const auto left = render(dir, format0(merged(tracks)), {"--block", "4096"});
    ASSERT_EQ(left.size(), std::size_t(RATE));
    constexpr double A_LO = 180, A_HI = 280, E_LO = 290, E_HI = 400;
    EXPECT_NEAR(partial(left, 0.1, 0.45, A_LO, A_HI), key_hz(57), 0.1);
    EXPECT_NEAR(partial(left, 0.6, 0.95, A_LO, A_HI), key_hz(59), 0.1);
    EXPECT_NEAR(partial(left, 0.1, 0.45, E_LO, E_HI), key_hz(64), 0.1);
    EXPECT_NEAR(partial(left, 0.6, 0.95, E_LO, E_HI), key_hz(64), 0.1);
    EXPECT_TRUE(left == render(dir, format1(tracks), {"--block", "4096"}));
}

} // namespace
} // namespace gorwick_render
