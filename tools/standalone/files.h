#pragma once
// Where the program keeps what it saves, and how it writes it: every file is replaced whole or not at all,
// so a crash, a full disk or a second instance quitting at the same moment never leaves half a file.

#include "tools/standalone/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace polygorwick {

// $XDG_CONFIG_HOME/polygorwick when that is an absolute path, else $HOME/.config/polygorwick; none when
// neither gives one. Arguments are the variables' values (null when unset).
std::optional<std::filesystem::path> config_dir(const char* xdg_config_home, const char* home);

// Creates `dir` and any missing parents, new ones readable by the user only.
Status make_dirs(const std::filesystem::path& dir);

// Writes `bytes` to a temporary of a unique name beside `target`, flushes it to disk and renames it over
// `target`. Messages name the target and the system's reason.
Status write_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The whole file; a message when it cannot be read, is not a regular file or exceeds `limit` bytes.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::size_t limit);

} // namespace polygorwick
