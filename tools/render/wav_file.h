#pragma once

#include "warpline_host_native/atomic_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gorwick_render {

// The header of a WAV file holding `frames` frames. It is the same size whatever the length, so it can be
// written first and rewritten at the end. A RIFF file counts its bytes in 32 bits; past that the file is
// RF64, whose "ds64" chunk takes the place that a "JUNK" chunk keeps free in a smaller file.
std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint16_t channels, unsigned bits,
                                     std::uint64_t frames);

// Streams interleaved frames to a WAV file: 32-bit float, or 24- or 16-bit PCM clipped to full scale.
// The file appears under its name only when `close` succeeds; until then, and after any failure, an
// older file of that name is left as it was and nothing else remains.
class WavWriter {
public:
    // An empty string on success, else the reason.
    std::string open(const std::string& path, std::uint32_t rate, std::uint16_t channels, unsigned bits);
    bool write(const float* const* channels, std::uint32_t frames);
    // Writes the final header and puts the file in place; an empty string on success.
    std::string close();

    // Why the file could not be written; empty while all is well.
    const std::string& error() const noexcept { return error_; }
    // Samples beyond full scale that a PCM file had to clip.
    std::uint64_t clipped() const noexcept { return clipped_; }

private:
    bool flush();
    std::string failure(const std::string& reason);

    std::optional<warpline_host_native::AtomicFile> file_;
    std::string path_;
    std::string error_;
    std::vector<std::uint8_t> buffer_;
    std::uint16_t channels_{2};
    unsigned bits_{32};
    std::uint32_t rate_{48000};
    std::uint64_t frames_{0};
    std::uint64_t clipped_{0};
};

} // namespace gorwick_render
