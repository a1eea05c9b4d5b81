#include "gorwick/engine/bank.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Guards the bank's sound through optimisation: fixed control sequences are rendered and compared with
// stored references. After an intended sound change, regenerate them with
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

std::string reference_path(const Sound& s) {
    const char* root = std::getenv("POLYGORWICK_SOURCE_DIR");
    return std::string(root ? root : ".") + "/gorwick/engine/testdata/bank_" + s.name + ".f32";
}

TEST(PathBankGolden, RendersMatchTheStoredReferences) {
    const bool write = std::getenv("POLYGORWICK_WRITE_GOLDEN") != nullptr;
    // The portable kernels run wherever the fast ones cannot; alone or paired, all must sound the same.
    for (const Rendering run : {Rendering::Portable, Rendering::Fastest, Rendering::Paired})
        for (const Sound& s : SOUNDS) {
            const std::vector<float> got = render(s, run);
            const std::string path = reference_path(s);
            if (write) {
                if (run != Rendering::Portable) continue;
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(got.data()),
                           static_cast<std::streamsize>(got.size() * sizeof(float)));
                continue;
            }
            std::vector<float> want(got.size());
            std::ifstream in(path, std::ios::binary);
            ASSERT_TRUE(in.read(reinterpret_cast<char*>(want.data()),
                                static_cast<std::streamsize>(want.size() * sizeof(float))))
                << "missing or short reference " << path;
            float worst = 0.0f, peak = 0.0f;
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_TRUE(std::isfinite(got[i])) << s.name << " sample " << i / 4;
                worst = std::max(worst, std::fabs(got[i] - want[i]));
                peak = std::max(peak, std::fabs(want[i]));
            }
            EXPECT_LE(worst, TOLERANCE) << s.name << " run " << static_cast<int>(run);
            // A reference of silence would prove nothing.
            EXPECT_GT(peak, 0.05f) << s.name;
        }
}

} // namespace
} // namespace gorwick_engine
