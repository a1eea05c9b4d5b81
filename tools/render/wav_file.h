#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace gorwick_render {

// Streams interleaved frames to a WAV file: 32-bit float, or 24-bit PCM clipped to full scale.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // An empty string on success, else the reason.
    std::string open(const std::string& path, std::uint32_t rate, std::uint16_t channels, unsigned bits);
    bool write(const float* const* channels, std::uint32_t frames);
    // Patches the sizes into the header; an empty string on success.
    std::string close();

private:
    std::FILE* file_{nullptr};
    std::string path_;
    std::uint16_t channels_{2};
    unsigned bits_{32};
    std::uint32_t rate_{48000};
    std::uint64_t frames_{0};
    bool failed_{false};
};

} // namespace gorwick_render
