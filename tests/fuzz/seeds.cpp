// Writes the fuzzers' seed corpora into the folder given: the factory bank's preset texts, saved states of
// every version, and small MIDI files of both formats.

#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "warpline_clap/state.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Replaces any file already there. If the file cannot be opened, the write does nothing and the
// stream's failed state becomes the false result.
bool write(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a MIDI file chunk: four tag bytes, the body's length with the high byte first, then the
// body. The length leaves out the eight bytes before the body, so a six-byte header body gives 0,
// 0, 0, 6. The array type admits only tags of four characters and their terminator.
Bytes chunk(const char (&tag)[5], Bytes body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes c{std::uint8_t(tag[0]),  std::uint8_t(tag[1]),  std::uint8_t(tag[2]), std::uint8_t(tag[3]),
            std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

// All three fields are 16 bits, high byte first: a division of 480 becomes 0x01, 0xE0.
Bytes midi_header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    return chunk("MThd", {std::uint8_t(format >> 8), std::uint8_t(format), std::uint8_t(tracks >> 8),
                          std::uint8_t(tracks), std::uint8_t(division >> 8), std::uint8_t(division)});
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* sub : {"preset", "state", "midi"}) fs::create_directories(root / sub);
    // Results are gathered with &=, which still runs each write, so one failure does not keep the
    // later seeds from being written.
    bool ok = true;

    int n = 0;
    for (const auto& preset : gorwick::factory_presets())
        ok &= write(root / "preset" / ("factory-" + std::to_string(n++)), preset.text.data(),
                    preset.text.size());

    std::vector<float> values;
    for (const auto& spec : gorwick::PARAMS) values.push_back(spec.default_value());
    const Bytes plain = warpline_clap::state::encode(gorwick::PARAMS, values, {}, 1.0f);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = gorwick::PARAMS[i].max();
    // This seed has every value at its maximum, editor entries, a name with UTF-8 quotation marks
    // and a zoom other than 1, to reach decoding that the plain state does not.
    const Bytes ui = warpline_clap::state::encode(
        gorwick::PARAMS, values,
        {{"page.osc", "2"}, {"preset.name", "\xE2\x80\x9CPad\xE2\x80\x9D"}, {"preset.modified", "true"}},
        1.5f);
    // Versions 1 and 2: the same entries, cut after the entries and after the zoom.
    Bytes v1(plain.begin(), plain.begin() + 12 + 8 * gorwick::PARAMS.size());
    // Byte 4 carries the version. The cut keeps 12 bytes of header and 8 for each parameter; ten
    // parameters would make 92 bytes, and four more for the zoom in version 2.
    v1[4] = 1;
    Bytes v2(plain.begin(), plain.begin() + 16 + 8 * gorwick::PARAMS.size());
    v2[4] = 2;
    for (const auto& [name, bytes] :
         {std::pair{"v3-defaults", plain}, std::pair{"v3-ui", ui}, std::pair{"v1", v1}, std::pair{"v2", v2}})
        ok &= write(root / "state" / name, bytes.data(), bytes.size());

    // One track covers the channel messages, a tempo and a system exclusive message. The delta
    // 0x83 0x60 is 3 * 128 + 96 = 480 ticks, a quarter note. The bytes 64, 0 after the first one
    // reuse the note-on status before them, and the tempo 0x0F4240 is 1000000 microseconds a
    // quarter.
    const Bytes format0 =
        cat({midi_header(0, 1, 480),
             chunk("MTrk", {0x00, 0x90, 60,   100,  0x83, 0x60, 64,   0,    0x00, 0xFF, 0x51, 3,
                            0x0F, 0x42, 0x40, 0x83, 0x60, 0xE0, 0x00, 0x40, 0x00, 0xB0, 64,   127,
                            0x00, 0xD0, 33,   0x00, 0xA0, 60,   50,   0x00, 0xC0, 5,    0x00, 0xF0,
                            2,    0x7E, 0xF7, 0x81, 0x70, 0x80, 60,   0,    0x00, 0xFF, 0x2F, 0})});
    // The header counts two tracks, and a chunk with an unknown tag sits between them, which a
    // reader has to step over by its length. The tempo 0x07A120 is 500000 microseconds a quarter.
    const Bytes format1 = cat(
        {midi_header(1, 2, 96), chunk("MTrk", {0x00, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0}),
         chunk("XYZW", {1, 2}), chunk("MTrk", {0x60, 0x91, 67, 90, 0x00, 0x90, 60, 90, 0x60, 0x81, 67, 0})});
    ok &= write(root / "midi" / "format0", format0.data(), format0.size());
    ok &= write(root / "midi" / "format1", format1.data(), format1.size());
    return ok ? 0 : 1;
}
