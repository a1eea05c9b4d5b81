#pragma once

// The saved state: "WRPL", a version, every parameter by CLAP id with its plain value, the editor zoom and
// the editor's UI text pairs. Little-endian throughout; versions 1 and 2 (without the later fields) still
// read.

#include "warpline_clap/params.h"
#include "warpline_model/param.h"

#include <clap/stream.h>
#include <cstddef>
#include <cstdint>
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
using DecodeError = std::variant<BadMagic, UnsupportedVersion, Truncated>;

std::string message(const DecodeError& error);

std::vector<std::uint8_t> encode(std::span<const warpline_model::ParamSpec> params,
                                 std::span<const float> values, const TextPairs& ui, float zoom);

std::variant<Decoded, DecodeError> decode(std::span<const std::uint8_t> bytes, const ParamIds& ids);

std::optional<TextPairs> decode_ui(std::span<const std::uint8_t> bytes, std::size_t offset);

// Not-UTF-8 sequences become U+FFFD, one for each maximal invalid part.
std::string utf8_lossy(std::string_view bytes);

// At most MAX_TEXT bytes, never splitting a character.
std::string_view cut_text(std::string_view text) noexcept;

// Host stream helpers: false when the stream fails or stops accepting (writing) / fails (reading).
bool write_all(const clap_ostream& stream, std::span<const std::uint8_t> bytes);
bool read_all(const clap_istream& stream, std::vector<std::uint8_t>& out);

} // namespace warpline_clap::state
