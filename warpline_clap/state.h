#pragma once

// The saved state: "WRPL", a version, every parameter by CLAP id with its plain value, the editor zoom and
// the editor's UI text pairs. Little-endian throughout; versions 1 and 2 (without the later fields) still
// read.

#include "warpline_clap/params.h"
#include "warpline_model/param.h"

#include <clap/stream.h>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace warpline_clap::state {

inline constexpr std::uint32_t VERSION = 3;
inline constexpr std::size_t MAX_TEXT = 65535;
// Far beyond any real state (a few kilobytes, a dozen text pairs), and small enough that a load never
// takes more than a small multiple of the blob in memory.
inline constexpr std::size_t MAX_STATE_BYTES = 16u << 20;
inline constexpr std::uint32_t MAX_UI_PAIRS = 65536;

using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct Decoded {
    std::vector<std::pair<std::uint32_t, float>> values; // (index, value), ids the table lacks dropped
    TextPairs ui;
    std::optional<float> zoom; // already one of the zoom steps
};

struct BadMagic {};
struct UnsupportedVersion {
    std::uint32_t version;
};
struct Truncated {};
struct TooLarge {};
struct TooManyTexts {
    std::uint32_t count;
};
using DecodeError = std::variant<BadMagic, UnsupportedVersion, Truncated, TooLarge, TooManyTexts>;

std::string message(const DecodeError& error);

// What a save keeps: everything (a project, a duplicate), or the sound alone without what belongs to the
// window (a preset), whose zoom is then written as NaN, which every load ignores.
enum class Keep : std::uint8_t { everything, sound };
inline constexpr float NO_ZOOM = std::numeric_limits<float>::quiet_NaN();
// The window's own keys: the shown page of each page group.
inline constexpr std::string_view WINDOW_KEY_PREFIX = "page.";
TextPairs kept(TextPairs ui, Keep keep);

std::vector<std::uint8_t> encode(std::span<const warpline_model::ParamSpec> params,
                                 std::span<const float> values, const TextPairs& ui, float zoom);

std::variant<Decoded, DecodeError> decode(std::span<const std::uint8_t> bytes, const ParamIds& ids);

std::optional<TextPairs> decode_ui(std::span<const std::uint8_t> bytes, std::size_t offset);

// Not-UTF-8 sequences become U+FFFD, one for each maximal invalid part.
std::string utf8_lossy(std::string_view bytes);

// At most MAX_TEXT bytes, never splitting a character.
std::string_view cut_text(std::string_view text) noexcept;

// Host stream helpers: false when the stream fails or stops accepting (writing) / fails (reading). Reading
// stops once more than `limit` bytes have arrived, so a hostile stream cannot fill the memory.
bool write_all(const clap_ostream& stream, std::span<const std::uint8_t> bytes);
bool read_all(const clap_istream& stream, std::vector<std::uint8_t>& out, std::size_t limit = SIZE_MAX);

} // namespace warpline_clap::state
