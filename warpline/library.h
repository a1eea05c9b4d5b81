#pragma once

#include "warpline/presets.h"
#include "warpline_core/input.h"
#include "warpline_model/preset.h"
#include "warpline_model/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace warpline {

namespace library {

inline constexpr std::string_view HEADER = "# warpline preset library";
inline constexpr std::string_view LIBRARY_EXTENSION = ".presetbank";
inline constexpr unsigned VERSION = 1;

struct LibraryPreset {
    PresetPath path; // as written in the section line, untrimmed
    std::string text;
    friend bool operator==(const LibraryPreset&, const LibraryPreset&) = default;
};

// A library as read: nothing in it has been checked against the store's name rules yet.
struct Library {
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::vector<std::string> folders; // declared by "[{folder}/]" sections, in order
    std::vector<LibraryPreset> presets;
};

struct LibraryImport {
    std::size_t imported = 0;
    std::size_t renamed = 0; // of those imported
    std::vector<std::string> skipped;

    // "Imported {n} presets", with the renames and skipped items in parentheses when there are any.
    std::string summary() const;
};

struct LibraryText {
    std::string text;
    std::size_t presets = 0;
};

bool is_library(std::string_view text);
// Stops at the first error, naming its line where there is one.
warpline_model::Result<Library> parse_library(std::string_view text);
// Every preset of the store that reads, and every empty folder. The product and version lines are written
// only when `app` is given.
LibraryText export_library(PresetStore& store, const std::optional<warpline_model::AppVersion>& app);
// Brings in what it can: each folder or preset that fails becomes one skipped item and the rest still arrive.
// A name already taken in its folder (ignoring case) becomes "{name} 2", "{name} 3", …. With `app`, presets
// of another product or version are refused.
LibraryImport import_library(PresetStore& store, const Library& library,
                             const std::optional<warpline_model::AppVersion>& app);

} // namespace library

namespace preset_io {

struct Imported {
    std::string file_name;
    std::string text;
    friend bool operator==(const Imported&, const Imported&) = default;
};
struct Exported {
    std::string file_name;
    friend bool operator==(const Exported&, const Exported&) = default;
};
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};

using Event = std::variant<Imported, Exported, Failed>;

} // namespace preset_io

// How the editor exchanges preset files with the user. Requests are asynchronous: their outcomes arrive
// later through take_event, one per call. (`export` is a keyword, hence the `_file` names.)
class PresetIo {
public:
    virtual ~PresetIo() = default;

    // A save dialog prefilled with `suggested_name`; the contents are written where the user says.
    virtual void export_file(std::string_view suggested_name, std::string_view contents) = 0;
    // An open dialog for a preset or a library; the chosen file's text comes back as an Imported event.
    virtual void import_file() = 0;
    // Whether this hook took a drop the editor did not handle itself.
    virtual bool import_dropped(const warpline_core::RawKind& drop);
    virtual bool can_share();
    virtual warpline_model::Status share(std::string_view name, std::string_view text);
    virtual std::optional<preset_io::Event> take_event() = 0;
};

} // namespace warpline
