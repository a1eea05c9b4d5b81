#include "gorwick/engine/bank.h"
#include "gorwick/engine/golden_files.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Guards the bank's sound through optimisation: fixed control sequences are rendered and compared with
// stored references (golden_files.h). After an intended sound change, regenerate them with
//   POLYGORWICK_WRITE_GOLDEN=1 gorwick_engine_tests --gtest_filter='PathBankGolden.*'

namespace gorwick_engine {
namespace {

constexpr std::size_t TICK = 32;
constexpr std::size_t TICKS = 12;
// Float rounding differs between kernels (fused multiply-adds, summation order); through the resonant
// filters it stays far below this.
constexpr float TOLERANCE = 5e-5f;

struct Sound {
    const char* name;
    Wave wave;
    Select select;
    double balance;
    double reso;
};

// Noise sources are left out: their seeds depend on how many banks the process has built.
constexpr Sound SOUNDS[] = {
    {"saw_plain", Wave::Sawtooth, Select::Duet, 0.0, 0.2},
    {"chorus_ring_lo", Wave::ChorusI, Select::RingLo, 0.5, 0.6},
    {"triangle_duet", Wave::Triangle, Select::Duet, 0.5, 0.9},
    {"square_ring_hi", Wave::Square, Select::RingHi, 0.7, 0.4},
};

// Lanes at spread pitches (one near the top of the range), sweeping pitch and cutoff each tick, with an
// amplitude that starts, peaks and falls.
enum class Rendering { Portable, Fastest, Paired };

// `Paired` renders the bank together with a second one playing other pitches, as the engine does with
// neighbouring awake banks; the first bank must sound as it does alone.
std::vector<float> render(const Sound& s, Rendering run) {
    PathBank bank(48000.0, run == Rendering::Portable ? FirKernels::Portable : FirKernels::Fastest);
    PathBank other(48000.0);
    VoicePanel panel;
    panel.wave = static_cast<std::uint8_t>(s.wave);
    panel.select = static_cast<std::uint8_t>(s.select);
    panel.balance = s.balance;
    panel.reso = s.reso;
    panel.high_pass = 1.0;
    std::vector<float> out;
    std::array<std::array<float, 4>, TICK> block{}, other_block{};
    ScopedFlushDenormals ftz;
    for (std::size_t t = 0; t < TICKS; ++t) {
        panel.low_pass = 4.0 + 0.5 * static_cast<double>(t);
        for (std::size_t lane = 0; lane < PathBank::LANES; ++lane) {
            const double pitch = -1.0 + 2.3 * static_cast<double>(lane) + 0.05 * static_cast<double>(t);
            const double amp = t < 9 ? 0.2 + 0.1 * static_cast<double>(t) : 0.3;
            bank.control(lane, panel, pitch, 0.1, 0.0, 0.5, lane == 2 && t < 3 ? 0.0 : amp);
            other.control(lane, panel, pitch + 0.6, 0.3, 0.0, 0.2, 0.5);
        }
        if (run == Rendering::Paired)
            PathBank::render_pair(bank, other, block, other_block);
        else
            bank.render(block);
        for (const auto& frame : block) out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(PathBankGolden, RendersMatchTheStoredReferences) {
    // The portable kernels run wherever the fast ones cannot; alone or paired, all must sound the same.
    for (const Rendering run : {Rendering::Portable, Rendering::Fastest, Rendering::Paired})
        for (const Sound& s : SOUNDS) {
            if (golden::writing() && run != Rendering::Portable) continue;
            const golden::Comparison c = golden::compare(render(s, run), std::string("bank_") + s.name);
            if (c.written) continue;
            ASSERT_FALSE(c.missing) << "missing or short reference "
                                    << golden::path(std::string("bank_") + s.name);
            EXPECT_TRUE(c.finite) << s.name;
            EXPECT_LE(c.worst, TOLERANCE)
                << s.name << " run " << static_cast<int>(run) << " sample " << c.at / 4;
            EXPECT_GT(c.peak, 0.05f) << s.name;
        }
}

} // namespace
} // namespace gorwick_engine
