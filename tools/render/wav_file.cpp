#include "tools/render/wav_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace gorwick_render {

namespace {

void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void tag(std::vector<std::uint8_t>& b, const char* t) {
    b.insert(b.end(), t, t + 4);
}

std::vector<std::uint8_t> header(std::uint32_t rate, std::uint16_t channels, unsigned bits,
                                 std::uint64_t frames) {
    const bool is_float = bits == 32;
    const std::uint32_t block = channels * (bits / 8);
    const std::uint32_t data =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * block, 0xFFFFFFF0u));
    std::vector<std::uint8_t> b;
    tag(b, "RIFF");
    put32(b, (is_float ? 4 + 26 + 12 + 8 : 4 + 24 + 8) + data);
    tag(b, "WAVE");
    tag(b, "fmt ");
    put32(b, is_float ? 18 : 16);
    put16(b, is_float ? 3 : 1);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * block);
    put16(b, block);
    put16(b, bits);
    if (is_float) {
        put16(b, 0);
        tag(b, "fact");
        put32(b, 4);
        put32(b, static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu)));
    }
    tag(b, "data");
    put32(b, data);
    return b;
}

} // namespace

WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}

std::string WavWriter::open(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                            unsigned bits) {
    path_ = path;
    channels_ = channels;
    bits_ = bits;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return "cannot write \"" + path + "\": " + std::strerror(errno);
    const std::vector<std::uint8_t> h = header(rate, channels, bits, 0);
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) failed_ = true;
    rate_ = rate;
    return {};
}

bool WavWriter::write(const float* const* channels, std::uint32_t frames) {
    if (!file_ || failed_) return false;
    std::uint8_t buffer[4096 * 3 * 2];
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min<std::uint32_t>(frames - done, 4096 / channels_);
        std::size_t used = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint16_t c = 0; c < channels_; ++c) {
                const float x = channels[c][done + i];
                if (bits_ == 32) {
                    std::memcpy(buffer + used, &x, 4);
                    used += 4;
                } else {
                    const float clipped = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
                    const auto v = static_cast<std::int32_t>(std::lrint(clipped * 8388607.0f));
                    buffer[used++] = std::uint8_t(v);
                    buffer[used++] = std::uint8_t(v >> 8);
                    buffer[used++] = std::uint8_t(v >> 16);
                }
            }
        }
        if (std::fwrite(buffer, 1, used, file_) != used) {
            failed_ = true;
            return false;
        }
        done += n;
    }
    frames_ += frames;
    return true;
}

std::string WavWriter::close() {
    if (!file_) return "no file open";
    bool ok = !failed_;
    const std::vector<std::uint8_t> h = header(rate_, channels_, bits_, frames_);
    ok = ok && std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), file_) == h.size();
    const int saved = errno;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (!ok) return "cannot write \"" + path_ + "\": " + std::strerror(saved ? saved : errno);
    return {};
}

} // namespace gorwick_render
