/*
 * Builds WAV headers and streams samples into a file that gets its name only at the end. `open`
 * creates the file and puts a header for zero frames in `buffer_`; `write` converts samples into
 * the same buffer, and `flush` appends it once it is full enough. `close` pads, flushes, rewrites
 * the header with the real frame count and commits. A failure drops `file_`, after which `write`
 * returns false and `close` returns the reason kept in `error_`.
 */
#include "tools/render/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gorwick_render {

namespace {

constexpr std::uint32_t UNKNOWN = 0xFFFFFFFFu; // a 32-bit size that the "ds64" chunk holds instead
constexpr std::uint32_t DS64_BYTES = 28;
constexpr std::size_t BUFFER_BYTES = 1 << 16;

void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
    put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}
void tag(std::vector<std::uint8_t>& b, const char* t) {
    b.insert(b.end(), t, t + 4);
}

// The bytes before the first sample: 12 for the RIFF start, 8 + 28 for ds64 or JUNK, 8 for the
// start of fmt with its body, 12 more for float's fact chunk, and 8 for the start of data. That is
// 94 for float and 80 for PCM. It must match what `wav_header` pushes, because the RIFF size is
// derived from it.
std::uint32_t header_bytes(bool is_float) {
    return 12 + 8 + DS64_BYTES + 8 + (is_float ? 18 + 12 : 16) + 8;
}

} // namespace

std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint16_t channels, unsigned bits,
                                     std::uint64_t frames) {
    const bool is_float = bits == 32;
    const std::uint32_t block = channels * (bits / 8);
    const std::uint64_t data = frames * block;
    // An odd-sized chunk is followed by a pad byte.
    const std::uint64_t riff = header_bytes(is_float) - 8 + data + (data & 1);
    const bool rf64 = riff > UNKNOWN;

    std::vector<std::uint8_t> b;
    tag(b, rf64 ? "RF64" : "RIFF");
    put32(b, rf64 ? UNKNOWN : static_cast<std::uint32_t>(riff));
    tag(b, "WAVE");
    tag(b, rf64 ? "ds64" : "JUNK");
    put32(b, DS64_BYTES);
    put64(b, rf64 ? riff : 0);
    put64(b, rf64 ? data : 0);
    put64(b, rf64 ? frames : 0);
    put32(b, 0); // no table of other chunk sizes
    tag(b, "fmt ");
    put32(b, is_float ? 18 : 16);
    put16(b, is_float ? 3 : 1);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * block);
    put16(b, block);
    put16(b, bits);
    if (is_float) {
        // The size of the format's extension, here empty; these two bytes make the float body 18
        // long instead of 16.
        put16(b, 0);
        tag(b, "fact");
        put32(b, 4);
        put32(b, rf64 ? UNKNOWN : static_cast<std::uint32_t>(frames));
    }
    tag(b, "data");
    put32(b, rf64 ? UNKNOWN : static_cast<std::uint32_t>(data));
    return b;
}

std::string WavWriter::open(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                            unsigned bits) {
    file_.reset();
    error_.clear();
    frames_ = clipped_ = 0;
    path_ = path;
    channels_ = channels;
    bits_ = bits;
    rate_ = rate;
    auto target = warpline_host_native::output_file(path);
    if (!target) return failure(target.error());
    auto file = warpline_host_native::AtomicFile::create(target.value());
    if (!file) return failure(file.error());
    file_.emplace(std::move(file.value()));
    buffer_ = wav_header(rate, channels, bits, 0);
    buffer_.reserve(BUFFER_BYTES + 4096 * 8);
    return {};
}

bool WavWriter::write(const float* const* channels, std::uint32_t frames) {
    if (!file_) return false;
    const unsigned bytes = bits_ / 8;
    const float full = bits_ == 16 ? 32767.0f : 8388607.0f;
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels_; ++c) {
            const float x = channels[c][i];
            std::uint8_t sample[4];
            if (bits_ == 32) {
                std::memcpy(sample, &x, 4);
            } else {
                // Exactly 1.0 is not counted. Infinity is counted but stored as silence; NaN
                // compares false here, so it turns silent uncounted.
                clipped_ += std::fabs(x) > 1.0f;
                const float clipped = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
                // At 16 bits 0.5 becomes 16383.5, which rounds to the even 16384 and is stored low
                // byte first as 00 40.
                const auto v = static_cast<std::int32_t>(std::lrint(clipped * full));
                for (unsigned k = 0; k < bytes; ++k) sample[k] = std::uint8_t(v >> (8 * k));
            }
            buffer_.insert(buffer_.end(), sample, sample + bytes);
        }
        // Checked between frames, so the buffer passes BUFFER_BYTES by less than one frame.
        if (buffer_.size() >= BUFFER_BYTES && !flush()) return false;
    }
    frames_ += frames;
    return true;
}

bool WavWriter::flush() {
    auto written = file_->append(buffer_.data(), buffer_.size());
    buffer_.clear();
    if (written) return true;
    failure(written.error());
    return false;
}

std::string WavWriter::failure(const std::string& reason) {
    // Dropping the file takes its temporary away.
    file_.reset();
    // The first reason stays until the next `open`, which clears it.
    if (error_.empty()) error_ = "cannot write \"" + path_ + "\": " + reason;
    return error_;
}

std::string WavWriter::close() {
    if (!file_) return error_.empty() ? "no file open" : error_;
    // Three mono frames at 24 bits are 9 bytes and need the pad. `frames_` leaves it out, so the
    // data size stays 9 while the RIFF size counts 10.
    if ((frames_ * channels_ * (bits_ / 8)) & 1) buffer_.push_back(0);
    if (!flush()) return error_;
    const std::vector<std::uint8_t> h = wav_header(rate_, channels_, bits_, frames_);
    // This header is as long as the one `open` buffered, so it replaces that one without touching
    // a sample. It has to precede the commit, or the file would appear with a length of zero in
    // its header.
    if (auto patched = file_->write_at(0, h.data(), h.size()); !patched) return failure(patched.error());
    if (auto committed = file_->commit(); !committed) return failure(committed.error());
    file_.reset();
    return {};
}

} // namespace gorwick_render
