/*
 * Turns parameter values, zoom and UI texts into one byte blob and back, and moves such blobs
 * through the host's streams. The encoder appends field after field, while the decoder checks the
 * size of each part before it reads it, because the low-level readers do no bounds checks.
 * Failures come back as a variant that can be turned into text, and a partly decoded result is
 * never returned. Texts are cut to fit their 16-bit length on the way out and repaired to valid
 * UTF-8 on the way in.
 */
#include "warpline_clap/state.h"

#include "warpline_clap/gui.h"

#include <cmath>
#include <cstring>

namespace warpline_clap::state {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_f32(std::vector<std::uint8_t>& out, float v) {
    std::uint32_t bits;
    // Copies the bit pattern rather than converting the number, so a NaN zoom can be stored too.
    std::memcpy(&bits, &v, 4);
    put_u32(out, bits);
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    // Cutting first keeps the size within 65535; otherwise the 16-bit length would wrap and no
    // longer match the bytes after it.
    const auto cut = cut_text(text);
    put_u16(out, static_cast<std::uint16_t>(cut.size()));
    out.insert(out.end(), cut.begin(), cut.end());
}

// The caller must have checked that at + 4 bytes exist. Each byte is widened before its shift, so
// a high bit in the last one cannot overflow a signed int.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

float f32_at(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    const std::uint32_t bits = u32_at(b, at);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// The length of a valid sequence starting at s[i], or the length of its maximal invalid part as a negative.
int sequence(std::string_view s, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = byte(i);
    if (c < 0x80) return 1;
    int len;
    // These bounds apply to the second byte only. The special cases below rule out overlong forms
    // (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        if (i + k >= s.size()) return -k;
        const unsigned b = byte(i + k);
        // The offending byte is not counted, so the caller looks at it again as a possible start:
        // C3 followed by 'b' gives -1, and the 'b' survives.
        if (b < (k == 1 ? lo : 0x80u) || b > (k == 1 ? hi : 0xBFu)) return -k;
    }
    return len;
}

} // namespace

std::string message(const DecodeError& error) {
    if (std::holds_alternative<BadMagic>(error)) return "not warpline state (bad magic)";
    if (const auto* v = std::get_if<UnsupportedVersion>(&error))
        return "state version " + std::to_string(v->version) + " is newer than this build supports (3)";
    if (std::holds_alternative<TooLarge>(error)) return "state is larger than 16 MiB";
    if (const auto* t = std::get_if<TooManyTexts>(&error))
        return "state holds " + std::to_string(t->count) + " UI text pairs, more than " +
               std::to_string(MAX_UI_PAIRS);
    return "state is truncated";
}

std::string_view cut_text(std::string_view text) noexcept {
    if (text.size() <= MAX_TEXT) return text;
    // text[cut] is the first byte dropped. While it is a continuation byte, the cut lies inside a
    // character and moves back to that character's lead byte, which is dropped as well.
    std::size_t cut = MAX_TEXT;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int n = sequence(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

TextPairs kept(TextPairs ui, Keep keep) {
    if (keep == Keep::sound)
        std::erase_if(
            ui, [](const auto& pair) { return std::string_view(pair.first).starts_with(WINDOW_KEY_PREFIX); });
    return ui;
}

std::vector<std::uint8_t> encode(std::span<const warpline_model::ParamSpec> params,
                                 std::span<const float> values, const TextPairs& ui, float zoom) {
    std::vector<std::uint8_t> out;
    // The 20 fixed bytes are magic, version, parameter count, zoom and pair count, four each; the
    // texts come on top.
    out.reserve(20 + 8 * params.size());
    out.insert(out.end(), {'W', 'R', 'P', 'L'});
    put_u32(out, VERSION);
    put_u32(out, static_cast<std::uint32_t>(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) {
        put_u32(out, params[i].raw_id());
        // A short values span is filled up with defaults, so the entries written always match the
        // count above.
        put_f32(out, i < values.size() ? values[i] : params[i].default_value());
    }
    put_f32(out, zoom);
    put_u32(out, static_cast<std::uint32_t>(ui.size()));
    for (const auto& [key, value] : ui) {
        put_text(out, key);
        put_text(out, value);
    }
    return out;
}

std::optional<TextPairs> decode_ui(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Yields 0 for an offset past the end, where a plain subtraction would wrap to a huge size.
    auto remaining = [&] { return offset <= bytes.size() ? bytes.size() - offset : 0; };
    if (remaining() < 4) return std::nullopt;
    const std::uint32_t count = u32_at(bytes, offset);
    offset += 4;
    // Each pair takes at least its two length fields.
    if (count > remaining() / 4) return std::nullopt;
    // Each call moves the shared offset past one text, so key and value have to be read in
    // separate statements, in this order.
    auto text = [&]() -> std::optional<std::string> {
        if (remaining() < 2) return std::nullopt;
        const std::size_t len = std::size_t{bytes[offset]} | std::size_t{bytes[offset + 1]} << 8;
        offset += 2;
        if (remaining() < len) return std::nullopt;
        std::string s = utf8_lossy({reinterpret_cast<const char*>(bytes.data() + offset), len});
        offset += len;
        return s;
    };
    TextPairs pairs;
    pairs.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        auto key = text();
        if (!key) return std::nullopt;
        auto value = text();
        if (!value) return std::nullopt;
        pairs.emplace_back(std::move(*key), std::move(*value));
    }
    return pairs;
}

std::variant<Decoded, DecodeError> decode(std::span<const std::uint8_t> bytes, const ParamIds& ids) {
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "WRPL", 4) != 0) return BadMagic{};
    // Tested after the magic, so a large foreign blob is reported as not being warpline state.
    if (bytes.size() > MAX_STATE_BYTES) return TooLarge{};
    if (bytes.size() < 12) return Truncated{};
    const std::uint32_t version = u32_at(bytes, 4);
    if (version < 1 || version > VERSION) return UnsupportedVersion{version};
    const std::size_t z = version >= 2 ? 4 : 0;
    const std::size_t count = u32_at(bytes, 8);
    const std::size_t body = bytes.size() - 12;
    // Dividing avoids the overflow that count * 8 could cause. With version 2, two entries and no
    // zoom, body is 16 and (16 - 4) / 8 = 1 is less than 2, hence truncated. Testing body < z
    // first keeps the subtraction from wrapping.
    if (body < z || (body - z) / 8 < count) return Truncated{};

    Decoded d;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t id = u32_at(bytes, 12 + 8 * k);
        if (id == CLAP_INVALID_ID) continue;
        // Entries stay in blob order, and neither repeated ids nor non-finite values are filtered
        // here.
        if (const auto index = ids.index(id)) d.values.emplace_back(*index, f32_at(bytes, 16 + 8 * k));
    }
    if (version >= 2) {
        const float zoom = f32_at(bytes, 12 + 8 * count);
        if (std::isfinite(zoom)) d.zoom = gui::nearest_zoom(zoom);
    }
    if (version >= 3) {
        const std::size_t at = 16 + 8 * count;
        if (bytes.size() >= at + 4) {
            const std::uint32_t pairs = u32_at(bytes, at);
            // An excessive count is named as such only if the blob has room for it, at least 4
            // bytes a pair. Otherwise decode_ui rejects it and the result is Truncated.
            if (pairs > MAX_UI_PAIRS && pairs <= (bytes.size() - at - 4) / 4) return TooManyTexts{pairs};
        }
        auto ui = decode_ui(bytes, at);
        if (!ui) return Truncated{};
        d.ui = std::move(*ui);
    }
    return d;
}

bool write_all(const clap_ostream& stream, std::span<const std::uint8_t> bytes) {
    if (!stream.write) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t n = stream.write(&stream, bytes.data() + done, bytes.size() - done);
        // Zero counts as failure, or the loop could spin forever. A count above what was offered
        // would push done past the end.
        if (n <= 0 || static_cast<std::uint64_t>(n) > bytes.size() - done) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(const clap_istream& stream, std::vector<std::uint8_t>& out, std::size_t limit) {
    if (!stream.read) return false;
    std::uint8_t chunk[4096];
    // The limit is tested between chunks, so out can end up to one chunk above it and the call
    // still returns true; the caller has to compare the size.
    while (out.size() <= limit) {
        const std::int64_t n = stream.read(&stream, chunk, sizeof chunk);
        if (n < 0 || static_cast<std::uint64_t>(n) > sizeof chunk) return false;
        if (n == 0) return true;
        out.insert(out.end(), chunk, chunk + n);
    }
    return true;
}

} // namespace warpline_clap::state
