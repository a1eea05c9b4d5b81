/*
 * Writes a preset store out as one text and reads such a text back in. Reading has two stages:
 * parse_library splits the text into folders and presets without judging their names or contents,
 * then import_library hands the result to an Importer, which checks the items one by one and
 * writes them to the store. A parse error ends the work before a store is involved, while an item
 * refused during import is noted as skipped and the rest go on. Export ends a preset's text with a
 * single line feed, the form the parser also produces, so a round trip keeps texts stable.
 */
#include "warpline/library.h"

#include "warpline_model/ascii.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace warpline {

using warpline_model::Error;
using warpline_model::Ok;
using warpline_model::Result;
using warpline_model::Status;
namespace ascii = warpline_model::ascii;

namespace library {

namespace {

constexpr std::string_view OPEN_QUOTE = "\u201c";
constexpr std::string_view CLOSE_QUOTE = "\u201d";

std::string quoted(std::string_view text) {
    std::string out(OPEN_QUOTE);
    out.append(text).append(CLOSE_QUOTE);
    return out;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && ascii::is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Both the taken names and the lookups in them must go through this one function, or names
// differing only in case would stop clashing.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii::lower);
    return out;
}

// Splits at LF, dropping the CR of a CRLF; nothing after a final LF counts as a line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Leaves before the next step on the last line: npos + 1 wraps to 0, so nothing would be
        // removed and the loop would not end.
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// The inside of a "[...]" line, or none when the line is no section line.
std::optional<std::string_view> section_of(std::string_view line) {
    line = trim_end(line);
    // Only the end of the line was trimmed, so an indented "[x]" is ordinary text. The inside
    // keeps its spaces: "[ [x] ]" gives " [x] ".
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return line.substr(1, line.size() - 2);
}

// Compares digits as text, so a number of any length can't overflow. "+001" loses its sign, then
// its zeros, and leaves "1"; "000" has no other digit and is refused, as are "-1" and "1.0".
bool is_version_one(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty() || !std::all_of(value.begin(), value.end(), ascii::is_digit)) return false;
    const std::size_t first = value.find_first_not_of('0');
    return first != std::string_view::npos && value.substr(first) == "1";
}

// Drops empty lines at both ends, keeps those in between and ends with one line feed: the lines
// "", "a", "", "b", "" become "a\n\nb\n". A line holding spaces counts as text here. A body with
// nothing in it gives "\n".
std::string section_text(const std::vector<std::string_view>& lines) {
    std::string text;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) text.push_back('\n');
        text.append(lines[k]);
    }
    const std::size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) return "\n";
    const std::size_t last = text.find_last_not_of('\n');
    return text.substr(first, last - first + 1) + "\n";
}

// One folder of the store as the import sees it: its name as stored and the lower-case names taken in it.
struct Slot {
    // None for the top level, which is how folder_slot passes over it.
    std::optional<std::string> name;
    std::set<std::string> taken;
    // Where the search for a free number resumes, keyed by the lower-case name without its number.
    std::map<std::string, std::size_t> next_number;
};

// Mirrors the store's folders and names in slots_, so the tree is read once and clashes are found
// without asking the store again. The mirror has to follow each successful write and each added
// folder. Store and app are held by reference and must outlive the importer.
class Importer {
public:
    Importer(PresetStore& store, const std::optional<warpline_model::AppVersion>& app)
        : store_(store), app_(app) {
        for (const auto& folder : store_.tree()) {
            Slot slot;
            slot.name = folder.name;
            for (const auto& name : folder.presets) slot.taken.insert(lower(name));
            slots_.push_back(std::move(slot));
        }
        // bring_in takes the front slot for presets without a folder, so a top-level slot has to
        // stand there even when the tree lists none.
        if (slots_.empty() || slots_.front().name) slots_.insert(slots_.begin(), Slot{});
    }

    void declare(const std::string& folder) {
        if (auto slot = folder_slot(folder); !slot) skip("folder " + quoted(folder) + ": " + slot.error());
    }

    void bring_in(const LibraryPreset& preset) {
        const auto fail = [&](const std::string& reason) {
            skip(quoted(preset.path.display()) + ": " + reason);
        };
        auto name = valid_name(preset.path.name);
        if (!name) return fail(name.error());
        // Parsing serves as a check and supplies product and version; what gets written later is
        // the original text. The folder is looked up after these checks because the lookup may
        // create it, and a preset refused here should leave no new folder behind.
        auto parsed = warpline_model::Preset::parse(preset.text);
        if (!parsed) return fail(parsed.error());
        if (app_) {
            if (auto accepted = app_->accepts(parsed.value().product, parsed.value().version); !accepted)
                return fail(accepted.error());
        }
        Slot* slot = &slots_.front();
        if (preset.path.folder) {
            auto found = folder_slot(*preset.path.folder);
            if (!found) return fail(found.error());
            slot = found.value();
        }
        std::string free_name = name.value();
        if (slot->taken.contains(lower(free_name))) {
            // Names are only ever added, so the first free number never goes down: start where the last
            // search for this name ended, or a library of many equal names takes quadratic time.
            std::size_t& k = slot->next_number[lower(name.value())];
            // A new entry starts at 0 and is raised to 2, the first number given out. With "pad",
            // "pad 2" and "pad 4" taken, "Pad" becomes "Pad 3"; the next "Pad" starts at 3, finds
            // 3 and 4 taken and becomes "Pad 5".
            k = std::max<std::size_t>(k, 2);
            while (slot->taken.contains(lower(name.value() + " " + std::to_string(k)))) ++k;
            free_name = name.value() + " " + std::to_string(k);
        }
        // Uses the folder's stored spelling, not the library's. The text goes in unchanged, so a
        // renamed preset still carries its old name inside.
        if (auto written = store_.write(PresetPath{slot->name, free_name}, preset.text); !written)
            return fail(written.error());
        // Recorded after the write succeeded, so a refused write leaves the name and its number
        // free for a later preset.
        slot->taken.insert(lower(free_name));
        ++result_.imported;
        if (free_name != name.value()) ++result_.renamed;
    }

    LibraryImport take() { return std::move(result_); }

private:
    // The store's folder of that name ignoring ASCII case, made if there is none.
    Result<Slot*> folder_slot(std::string_view folder) {
        auto name = valid_folder_name(folder);
        if (!name) return Error{name.error()};
        // The pointer handed out stays valid when more folders are appended, since a deque doesn't
        // move its elements when it grows at the end.
        for (auto& slot : slots_)
            if (slot.name && ascii::equals_ignore_case(*slot.name, name.value())) return &slot;
        auto added = store_.add_folder(name.value());
        if (!added) return Error{added.error()};
        // Keeps the name the store answered with, which is the one later writes must use.
        slots_.emplace_back().name = std::move(added.value());
        return &slots_.back();
    }

    void skip(std::string item) { result_.skipped.push_back(std::move(item)); }

    PresetStore& store_;
    const std::optional<warpline_model::AppVersion>& app_;
    std::deque<Slot> slots_; // the top level first
    LibraryImport result_;
};

} // namespace

bool is_library(std::string_view text) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::string_view content = ascii::trim(text.substr(0, lf));
        // The first line that isn't blank decides, so blank lines and spaces around the header are
        // accepted. A text of blank lines alone is no library.
        if (!content.empty()) return content == HEADER;
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return false;
}

Result<Library> parse_library(std::string_view text) {
    if (!is_library(text))
        return Error{"not a preset library (its first line isn't \"" + std::string(HEADER) + "\")"};
    Library lib;
    bool versioned = false;
    // Turns false at the first preset section. A folder line leaves it true, so header keys may
    // still follow one until then.
    bool in_header = true;
    std::optional<LibraryPreset> open;
    std::vector<std::string_view> body;
    // Closes the preset being read, if there is one. It must run at every section line and once
    // more after the loop, or the last preset would be lost.
    const auto finish = [&] {
        if (!open) return;
        open->text = section_text(body);
        lib.presets.push_back(std::move(*open));
        open.reset();
        body.clear();
    };

    const auto lines = split_lines(text);
    // Counts from 1 for the error messages. The header line passes through this loop too and drops
    // out as a comment.
    for (std::size_t n = 1; n <= lines.size(); ++n) {
        const std::string_view line = lines[n - 1];
        if (const auto section = section_of(line)) {
            finish();
            // The first slash divides: "Keys/a/b" is the preset "a/b" in "Keys", "Keys/" declares
            // a folder, and an empty "[]" opens a preset with an empty name, left for the import
            // to judge.
            const std::size_t slash = section->find('/');
            PresetPath path;
            if (slash == std::string_view::npos) {
                path.name = std::string(*section);
            } else {
                path.folder = std::string(section->substr(0, slash));
                path.name = std::string(section->substr(slash + 1));
            }
            if (path.folder && path.name.empty()) {
                lib.folders.push_back(std::move(*path.folder));
            } else {
                open = LibraryPreset{std::move(path), {}};
                in_header = false;
            }
            continue;
        }
        if (open) {
            body.push_back(line);
            continue;
        }
        if (!in_header) continue; // between a folder line and the next section: belongs to nothing

        // A '#' starts a comment anywhere in a header line, so header values can't contain one.
        // Section lines and preset texts were handled above and keep theirs.
        const std::string_view content = ascii::trim(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        const std::size_t eq = content.find('=');
        const std::string_view key =
            eq == std::string_view::npos ? content : ascii::trim(content.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? "" : ascii::trim(content.substr(eq + 1));
        if (eq != std::string_view::npos && key == "library") {
            if (!is_version_one(value))
                return Error{"line " + std::to_string(n) + ": preset library version \"" +
                             std::string(value) + "\" is not supported (this build reads version " +
                             std::to_string(VERSION) + ")"};
            versioned = true;
        } else if (eq != std::string_view::npos && key == "product") {
            lib.product = std::string(value);
        } else if (eq != std::string_view::npos && key == "version") {
            lib.version = std::string(value);
        } else {
            // Also reached by a key without '=' and by "= 1", whose key is empty. The message
            // quotes the whole line with its comment, not the shortened content.
            return Error{"line " + std::to_string(n) +
                         ": expected `library = 1` or a `[folder/name]` section, found \"" +
                         std::string(ascii::trim(line)) + "\""};
        }
    }
    finish();
    // Can't be decided earlier, because the version line may stand anywhere in the header.
    if (!versioned) return Error{"no `library = ...` line"};
    return lib;
}

LibraryText export_library(PresetStore& store, const std::optional<warpline_model::AppVersion>& app) {
    LibraryText out;
    out.text.append(HEADER).append("\nlibrary = 1\n");
    if (app) {
        out.text.append("\nproduct = ").append(app->product).append("\nversion = ").append(app->version);
        out.text.push_back('\n');
    }
    for (const auto& folder : store.tree()) {
        std::size_t written = 0;
        for (const auto& name : folder.presets) {
            const PresetPath path{folder.name, name};
            const auto text = store.read(path);
            if (!text) continue;
            // Trailing blank space in the stored text is cut and one line feed put back, whatever
            // the text ended with.
            out.text.append("\n[")
                .append(path.display())
                .append("]\n")
                .append(trim_end(*text))
                .push_back('\n');
            ++written;
        }
        // A folder none of whose presets could be read is still declared, so that it comes back.
        if (folder.name && written == 0) out.text.append("\n[").append(*folder.name).append("/]\n");
        out.presets += written;
    }
    return out;
}

LibraryImport import_library(PresetStore& store, const Library& library,
                             const std::optional<warpline_model::AppVersion>& app) {
    Importer importer(store, app);
    // Folders come first, so a declared folder's spelling is the one that presets naming it in
    // another case end up in.
    for (const auto& folder : library.folders) importer.declare(folder);
    for (const auto& preset : library.presets) importer.bring_in(preset);
    return importer.take();
}

// Collects the optional parts first, so the parentheses appear only when there is something to put
// in them: 12 imported, 2 renamed and one skipped item "a" give "Imported 12 presets (2 renamed, 1
// skipped: a)".
std::string LibraryImport::summary() const {
    std::string out = "Imported " + std::to_string(imported) + " preset" + (imported == 1 ? "" : "s");
    std::vector<std::string> parts;
    if (renamed > 0) parts.push_back(std::to_string(renamed) + " renamed");
    if (!skipped.empty()) {
        std::string part = std::to_string(skipped.size()) + " skipped: ";
        for (std::size_t k = 0; k < skipped.size(); ++k) part.append(k ? ", " : "").append(skipped[k]);
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return out;
    out.append(" (");
    for (std::size_t k = 0; k < parts.size(); ++k) out.append(k ? ", " : "").append(parts[k]);
    return out + ")";
}

} // namespace library

bool PresetIo::import_dropped(const warpline_core::RawKind&) {
    return false;
}

bool PresetIo::can_share() {
    return false;
}

// Agrees with can_share, which answers false by default; an implementation that overrides one
// needs to override the other.
Status PresetIo::share(std::string_view, std::string_view) {
    return Error{"sharing isn't available here"};
}

} // namespace warpline
