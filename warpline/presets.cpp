/*
 * Checks preset and folder names, orders them for listing, and keeps presets in memory in one
 * level of folders. Trimming, lower-casing and validity checking all step through text with
 * next_code_point, so they agree on what counts as a character. MemoryStore trims and checks the
 * names it is given before looking them up, and its lookups then compare bytes exactly, while
 * sorting and default folder naming ignore case. The PresetStore defaults build renaming, moving
 * and folder creation from read, write, remove, tree and add_folder, so a store that supplies
 * those gets the rest.
 */
#include "warpline/presets.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <set>

namespace warpline {

using warpline_model::Error;
using warpline_model::Ok;
using warpline_model::Result;
using warpline_model::Status;

namespace {

// Returned for a malformed byte, but also for a properly encoded U+FFFD, so a caller that must
// tell them apart compares how far the position moved.
constexpr char32_t BAD = 0xFFFD;

// Decodes the code point at `pos` and moves past it; a malformed byte decodes as U+FFFD on its own.
char32_t next_code_point(std::string_view s, std::size_t& pos) noexcept {
    // The lead byte is read without a bounds check, so `pos` must be below s.size(); the callers
    // loop on that condition.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return BAD;
    }
    // The last byte of the sequence would sit at pos + extra, so a lead byte cut off by the end of
    // the text is malformed: "\xC3" alone gives 0 + 1 >= 1.
    if (pos + extra >= s.size()) {
        ++pos;
        return BAD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        // Only the lead byte is skipped on failure, so the byte that broke the sequence is decoded
        // afresh and not lost.
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return BAD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. C0 AF yields 0x2F, below the
    // two-byte minimum of 0x80, and ED A0 80 yields the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return BAD;
    }
    pos += extra + 1;
    return cp;
}

// The top bits go into the lead byte and six bits into each byte after it: U+00E9 becomes 0xC0 |
// 0x03 and 0x80 | 0x29, which is C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_control(char32_t c) noexcept {
    return c < 32 || (c >= 127 && c <= 159);
}

// The result is a view into `s`, so the caller's text must outlive it.
std::string_view trim(std::string_view s) noexcept {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t next = start;
        if (!is_white_space(next_code_point(s, next))) break;
        start = next;
    }
    std::size_t end = start;
    // Decoding runs forwards only, so the end is found by remembering the position after the last
    // character that is not white space. Text of nothing but white space leaves `end` at `start`
    // and gives an empty view.
    for (std::size_t pos = start; pos < s.size();) {
        if (!is_white_space(next_code_point(s, pos))) end = pos;
    }
    return s.substr(start, end - start);
}

// Simple lower-case mapping for the scripts names are most often written in.
char32_t to_lower(char32_t c) noexcept {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0xC0) return c;
    // The multiplication sign U+00D7 sits among the Latin-1 capitals but has no lower case.
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
    // Has to come before the next range, where setting the low bit would turn U+0130 into the
    // dotless i, U+0131.
    if (c == 0x130) return 'i';
    // Capitals are even here and their small letters follow at the next odd value, so 0x100
    // becomes 0x101 and 0x101 stays as it is.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    // The parity is reversed in these ranges: the odd 0x139 is a capital and becomes 0x13A, while
    // even values are already lower case.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    // These Cyrillic capitals lie 80 below their small letters, unlike the 32 of the main
    // alphabet: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Builds a key for comparing names, used by sort_names and create_folder; the names themselves
// keep their case.
std::string lower_form(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t at = pos;
        const char32_t c = next_code_point(s, pos);
        if (c == BAD) {
            out.append(s.substr(at, pos - at)); // keep malformed bytes as they are
        } else {
            append_utf8(out, to_lower(c));
        }
    }
    return out;
}

char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Trimming comes first, so a tab or line break at either end disappears, while one inside the name
// is a control character and refuses it. `kind` affects the message only.
Result<std::string> check_name(std::string_view text, std::string_view kind) {
    const std::string_view name = trim(text);
    if (name.empty()) return Error{"a " + std::string(kind) + " needs a name"};
    // front() needs a character, which the empty check above guarantees.
    bool bad = name.front() == '.';
    for (std::size_t pos = 0; pos < name.size() && !bad;) {
        const char32_t c = next_code_point(name, pos);
        bad = c == '/' || c == '\\' || c == ':' || is_control(c);
    }
    if (bad) {
        return Error{"\"" + std::string(name) + "\" can't be a " + std::string(kind) +
                     " name (no / \\ : or leading dot)"};
    }
    return std::string(name);
}

} // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        // U+FFFD written out takes three bytes; a malformed byte decodes to it after one.
        if (next_code_point(text, pos) == BAD && pos - at != 3) return false;
    }
    return true;
}

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
    // The sizes must be compared first, because std::equal reads as many characters from `b` as
    // `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::string PresetPath::display() const {
    return folder ? *folder + "/" + name : name;
}

Result<std::string> valid_name(std::string_view text) {
    return check_name(text, "preset");
}

Result<std::string> valid_folder_name(std::string_view text) {
    auto name = check_name(text, "folder");
    // Letter case is ignored, so "uNCATEGORISED" is refused as well. A failure from check_name
    // passes through unchanged.
    if (name.ok() && ascii_iequal(name.value(), ROOT_NAME))
        return Error{"\"" + name.value() + "\" is the root's name; choose another"};
    return name;
}

Result<PresetPath> valid_path(const PresetPath& path) {
    PresetPath out;
    if (path.folder) {
        auto folder = valid_folder_name(*path.folder);
        if (!folder) return Error{folder.error()};
        out.folder = std::move(folder.value());
    }
    auto name = valid_name(path.name);
    if (!name) return Error{name.error()};
    out.name = std::move(name.value());
    return out;
}

void sort_names(std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // std::move is only a cast here; the string is moved when the pair is built, after lower_form
    // has read it.
    for (auto& n : names) keyed.emplace_back(lower_form(n), std::move(n));
    // Pairs compare by key and then by the original name, which puts "Bass" before "bass" because
    // their keys are equal and 'B' is the smaller byte.
    std::stable_sort(keyed.begin(), keyed.end());
    for (std::size_t k = 0; k < names.size(); ++k) names[k] = std::move(keyed[k].second);
}

bool is_import_file(std::string_view file_name) {
    std::string lower(file_name);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower.ends_with(".preset") || lower.ends_with(".presetbank");
}

// --- default operations ---

std::optional<std::string> PresetStore::problem() {
    return std::nullopt;
}

bool PresetStore::exists(const PresetPath& path) {
    // Fetches the whole text to answer, and a path that read turns down counts as absent.
    return read(path).has_value();
}

Status PresetStore::rename(const PresetPath& path, std::string_view new_name) {
    auto name = valid_name(new_name);
    if (!name) return Error{name.error()};
    auto source = valid_path(path);
    if (!source) return Error{source.error()};
    // Both paths are trimmed by now, so relocate can recognise a rename to the same name by plain
    // comparison.
    return relocate(source.value(), PresetPath{source.value().folder, std::move(name.value())});
}

Status PresetStore::move_to(const PresetPath& path, const std::optional<std::string>& folder) {
    auto source = valid_path(path);
    if (!source) return Error{source.error()};
    // Stays empty when no folder is given, which makes the top level the destination.
    std::optional<std::string> target;
    if (folder) {
        auto name = valid_folder_name(*folder);
        if (!name) return Error{name.error()};
        target = std::move(name.value());
    }
    return relocate(source.value(), PresetPath{std::move(target), source.value().name});
}

Result<std::string> PresetStore::create_folder() {
    std::set<std::string> taken;
    std::size_t folders = 0;
    for (const auto& f : tree()) {
        if (!f.name) continue;
        ++folders;
        taken.insert(lower_form(*f.name));
    }
    const std::string base = "New Folder";
    std::string name = base;
    // With n folders the n + 1 candidate names cannot all be taken, so the bound still reaches a
    // free one. Given "new folder" and "New Folder 2", k = 2 is taken and k = 3 gives "New Folder
    // 3".
    for (std::size_t k = 2; taken.contains(lower_form(name)) && k <= folders + 1; ++k)
        name = base + " " + std::to_string(k);
    return add_folder(name);
}

Status PresetStore::relocate(const PresetPath& from, const PresetPath& to) {
    // Must precede the check for an occupied target, or a preset moved onto itself would be
    // reported as a clash with itself.
    if (from == to) return Ok{};
    if (read(to)) return Error{"a preset called \"" + to.display() + "\" already exists"};
    auto text = read(from);
    if (!text) return Error{"no preset \"" + from.display() + "\""};
    // The source is removed only after the write succeeded, so a refused write does not cost the
    // user the preset.
    if (auto written = write(to, *text); !written) return written;
    return remove(from);
}

// --- MemoryStore ---

MemoryStore::Dir* MemoryStore::find(const std::optional<std::string>& folder) {
    // An empty optional matches the top level, whose name is also empty. The pointer is valid only
    // until `dirs_` changes size.
    auto it = std::find_if(dirs_.begin(), dirs_.end(), [&](const Dir& d) { return d.name == folder; });
    return it == dirs_.end() ? nullptr : &*it;
}

MemoryStore::Entry* MemoryStore::find(const PresetPath& path) {
    Dir* dir = find(path.folder);
    if (!dir) return nullptr;
    auto it = std::find_if(dir->presets.begin(), dir->presets.end(),
                           [&](const Entry& e) { return e.name == path.name; });
    return it == dir->presets.end() ? nullptr : &*it;
}

std::vector<Folder> MemoryStore::tree() {
    std::vector<std::string> folder_names;
    for (const auto& d : dirs_)
        if (d.name) folder_names.push_back(*d.name);
    sort_names(folder_names);

    std::vector<Folder> out;
    auto add = [&](const Dir& d) {
        Folder f{d.name, {}};
        for (const auto& e : d.presets) f.presets.push_back(e.name);
        sort_names(f.presets);
        out.push_back(std::move(f));
    };
    // The top level has no name to sort by and is the first element: folders are appended behind
    // it, and remove_folder erases only named entries.
    add(dirs_.front());
    for (const auto& n : folder_names) add(*find(n));
    return out;
}

std::optional<std::string> MemoryStore::read(const PresetPath& path) {
    auto valid = valid_path(path);
    if (!valid) return std::nullopt;
    const Entry* e = find(valid.value());
    if (!e) return std::nullopt;
    return e->text;
}

Status MemoryStore::write(const PresetPath& path, std::string_view text) {
    auto valid = valid_path(path);
    if (!valid) return Error{valid.error()};
    const PresetPath& p = valid.value();
    // Writing into an unknown folder creates it, which also lets move_to target a new folder.
    if (p.folder && !find(p.folder)) {
        if (auto added = add_folder(*p.folder); !added) return Error{added.error()};
    }
    if (Entry* e = find(p)) {
        e->text = std::string(text);
    } else {
        // The folder is looked up again because add_folder may have reallocated `dirs_`.
        find(p.folder)->presets.push_back(Entry{p.name, std::string(text)});
    }
    return Ok{};
}

Status MemoryStore::remove(const PresetPath& path) {
    auto valid = valid_path(path);
    if (!valid) return Error{valid.error()};
    const PresetPath& p = valid.value();
    // Without this check, erasing a preset that isn't there would pass as success. It also ensures
    // that the folder lookup below finds something.
    if (!find(p)) return Error{"no preset \"" + p.display() + "\""};
    auto& presets = find(p.folder)->presets;
    std::erase_if(presets, [&](const Entry& e) { return e.name == p.name; });
    return Ok{};
}

Result<std::string> MemoryStore::add_folder(std::string_view name) {
    auto valid = valid_folder_name(name);
    if (!valid) return valid;
    // The match is exact, so "keys" can be added beside "Keys".
    if (find(valid.value())) return Error{"a folder called \"" + valid.value() + "\" already exists"};
    dirs_.push_back(Dir{valid.value(), {}});
    return valid;
}

Status MemoryStore::rename_folder(std::string_view old_name, std::string_view new_name) {
    auto target = valid_folder_name(new_name);
    if (!target) return Error{target.error()};
    auto source = valid_folder_name(old_name);
    if (!source) return Error{source.error()};
    Dir* dir = find(source.value());
    if (!dir) return Error{"no folder \"" + source.value() + "\""};
    // Another folder under the new name is never merged into, even one differing only in case.
    if (target.value() != source.value() && find(target.value()))
        return Error{"a folder called \"" + target.value() + "\" already exists"};
    // Presets are stored inside their folder's entry, so changing its name carries them along.
    dir->name = target.value();
    return Ok{};
}

Status MemoryStore::remove_folder(std::string_view name) {
    auto valid = valid_folder_name(name);
    if (!valid) return Error{valid.error()};
    if (!find(valid.value())) return Error{"no folder \"" + valid.value() + "\""};
    std::erase_if(dirs_, [&](const Dir& d) { return d.name == valid.value(); });
    return Ok{};
}

} // namespace warpline
