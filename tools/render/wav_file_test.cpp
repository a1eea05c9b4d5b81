/*
 * Checks the WAV writer at three levels: the header bytes alone, the samples of finished files,
 * and what is left on disk when a file is not finished. The header test calls `wav_header`
 * directly, so sizes beyond 4 GB cost no disk space. The file tests run in a scratch directory,
 * read the result back as bytes and count the directory's entries to notice leftovers.
 */
#include "tools/render/wav_file.h"
#include "warpline_host_native/test_scratch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace gorwick_render {
namespace {

namespace fs = std::filesystem;

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened to unsigned first, since shifting a value such as 0xFF by 24 would
    // overflow an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::uint64_t u64(const std::vector<std::uint8_t>& b, std::size_t at) {
    return u32(b, at) | std::uint64_t(u32(b, at + 4)) << 32;
}
std::string tag(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(b.begin() + long(at), b.begin() + long(at) + 4);
}

// The sizes at the 32-bit limit and past it, without writing gigabytes.
TEST(WavHeader, SwitchesToRf64WhenTheSizesPassThirtyTwoBits) {
    // The constants 86 and 72 are the float and PCM header sizes, 94 and 80, less the 8 bytes that
    // the RIFF size leaves out. For 24-bit stereo, 715827870 frames give 4294967220 + 72 =
    // 4294967292, which fits; one frame more gives 4294967298, which does not.
    constexpr std::uint64_t LIMIT = 0xFFFFFFFFu;
    const struct {
        unsigned bits;
        std::uint64_t frames;
        bool rf64;
    } cases[] = {
        {32, 0, false},
        {32, (LIMIT - 86) / 8, false}, // the largest float file a RIFF size holds
        {32, (LIMIT - 86) / 8 + 1, true},
        {32, 2900ull * 192000, true}, // 48 minutes at 192 kHz
        {24, (LIMIT - 72) / 6, false},
        {24, (LIMIT - 72) / 6 + 1, true},
        {16, 1ull << 32, true}, // more frames than a "fact" count holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.frames << " frames");
        const auto h = wav_header(48000, 2, c.bits, c.frames);
        const std::uint64_t data = c.frames * 2 * (c.bits / 8);
        // No pad byte is added here because two channels make each data size in the table even.
        const std::uint64_t riff = h.size() - 8 + data;
        EXPECT_EQ(h.size(), c.bits == 32 ? 94u : 80u);
        EXPECT_EQ(tag(h, 0), c.rf64 ? "RF64" : "RIFF");
        EXPECT_EQ(tag(h, 8), "WAVE");
        EXPECT_EQ(tag(h, 12), c.rf64 ? "ds64" : "JUNK");
        EXPECT_EQ(u32(h, 16), 28u);
        EXPECT_EQ(tag(h, h.size() - 8), "data");
        if (c.rf64) {
            EXPECT_EQ(u32(h, 4), LIMIT);
            EXPECT_EQ(u64(h, 20), riff);
            EXPECT_EQ(u64(h, 28), data);
            EXPECT_EQ(u64(h, 36), c.frames);
            EXPECT_EQ(u32(h, h.size() - 4), LIMIT);
        } else {
            EXPECT_EQ(u32(h, 4), riff);
            EXPECT_EQ(u32(h, h.size() - 4), data);
        }
        // The fmt chunk starts at 12 + 8 + 28 = 48 in both kinds of file, so the format code lies
        // at 56 and the bit depth at 70.
        EXPECT_EQ(tag(h, 48), "fmt ");
        EXPECT_EQ(h[56], c.bits == 32 ? 3 : 1);
        EXPECT_EQ(h[70], c.bits);
        if (c.bits == 32) {
            EXPECT_EQ(tag(h, 74), "fact");
            // A RIFF file states its frame count here; in RF64 the real count is the one at offset
            // 36.
            EXPECT_EQ(u32(h, 82), c.rf64 ? LIMIT : c.frames);
        }
    }
}

class WavFile : public ::testing::Test {
protected:
    static std::vector<std::uint8_t> slurp(const fs::path& p) {
        const std::string bytes = warpline_host_native::testing::slurp(p);
        return {bytes.begin(), bytes.end()};
    }
    std::size_t entries() const { return warpline_host_native::testing::listing(dir_).size(); }

    // Declared before `dir_`, whose initializer reads its path.
    warpline_host_native::testing::ScratchDir scratch_{"wav"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(WavFile, SamplesAreStoredAndCountedAsClippedAtEachDepth) {
    // The values cover a plain sample, exact full scale, both directions of clipping and NaN. Only
    // 1.5 and -2.0 count as clipped, hence 2 for PCM, and 0 for float, which stores samples
    // unchanged.
    const float left[] = {0.5f, -1.0f, 1.5f};
    const float right[] = {0.0f, -2.0f, std::nanf("")};
    const float* channels[] = {left, right};
    const struct {
        unsigned bits;
        std::vector<std::uint8_t> first_frame; // 0.5, 0.0
        std::uint64_t clipped;
    } cases[] = {
        {16, {0x00, 0x40, 0x00, 0x00}, 2},
        {24, {0x00, 0x00, 0x40, 0x00, 0x00, 0x00}, 2},
        {32, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const fs::path path = dir_ / ("out" + std::to_string(c.bits) + ".wav");
        WavWriter wav;
        ASSERT_EQ(wav.open(path.string(), 44100, 2, c.bits), "");
        ASSERT_TRUE(wav.write(channels, 1));
        // An empty block must succeed and add nothing, or the size and header checks below would
        // fail.
        ASSERT_TRUE(wav.write(channels, 0));
        const float* rest[] = {left + 1, right + 1};
        // The three frames arrive in separate calls, so the header has to hold the sum of the
        // calls, 3.
        ASSERT_TRUE(wav.write(rest, 2));
        ASSERT_EQ(wav.close(), "");
        EXPECT_EQ(wav.clipped(), c.clipped);

        const auto bytes = slurp(path);
        const auto header = wav_header(44100, 2, c.bits, 3);
        ASSERT_EQ(bytes.size(), header.size() + 3 * c.first_frame.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
        EXPECT_TRUE(
            std::equal(c.first_frame.begin(), c.first_frame.end(), bytes.begin() + long(header.size())));
        if (c.bits == 16) {
            // -1 and -2 (clipped) both reach -32767; 1.5 reaches 32767; NaN is silence.
            const std::vector<std::uint8_t> tail{0x01, 0x80, 0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00};
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - 8));
        }
    }
}

TEST_F(WavFile, OnlyAFinishedFileReplacesTheOldOne) {
    const fs::path path = dir_ / "song.wav";
    std::ofstream(path) << "old render";
    const float silence[4] = {};
    const float* channels[] = {silence, silence};
    {
        // Leaving the scope destroys this writer without `close`, as a render that is broken off
        // would.
        WavWriter stopped;
        ASSERT_EQ(stopped.open(path.string(), 48000, 2, 24), "");
        ASSERT_TRUE(stopped.write(channels, 4));
    }
    EXPECT_EQ(slurp(path), (std::vector<std::uint8_t>{'o', 'l', 'd', ' ', 'r', 'e', 'n', 'd', 'e', 'r'}));
    // A single entry means that the temporary is gone as well.
    EXPECT_EQ(entries(), 1u);

    WavWriter wav;
    fs::create_directory(dir_ / "folder.wav");
    EXPECT_EQ(wav.open((dir_ / "folder.wav").string(), 48000, 2, 32),
              "cannot write \"" + (dir_ / "folder.wav").string() + "\": not a regular file");
    // The same writer fails twice in a row; the second message shows that `open` forgot the first
    // error.
    EXPECT_EQ(wav.open((dir_ / "no/such.wav").string(), 48000, 2, 32),
              "cannot write \"" + (dir_ / "no/such.wav").string() + "\": No such file or directory");
    // The old file and the new folder, with nothing left by the two failed calls.
    EXPECT_EQ(entries(), 2u);
}

} // namespace
} // namespace gorwick_render
