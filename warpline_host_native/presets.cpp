#include "warpline_host_native/presets.h"

#include "warpline_host_native/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace warpline_host_native {

namespace fs = std::filesystem;
using warpline::PresetPath;
using warpline_model::Error;
using warpline_model::Ok;
using warpline_model::Result;
using warpline_model::Status;

namespace {

Error system_error(const fs::path& path, const std::error_code& ec) {
    return Error{path.string() + ": " + ec.message()};
}

Error system_error(const fs::path& path, int err) {
    return system_error(path, std::error_code(err, std::generic_category()));
}

bool is_within(const fs::path& root, const fs::path& p) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *r != *q) return false;
    }
    return true;
}

// `dir` resolved through every link must be the canonical root or lie below it.
Status check_inside(const fs::path& root, const fs::path& dir) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(dir, ec);
    if (ec) return system_error(dir, ec);
    if (!is_within(root, resolved))
        return Error{dir.string() + " is outside the preset folder " + root.string()};
    return Ok{};
}

std::string file_name(std::string_view name) {
    return std::string(name) + std::string(warpline::PRESET_EXTENSION);
}

fs::path dir_of(const fs::path& root, const PresetPath& path) {
    return path.folder ? root / *path.folder : root;
}

bool something_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec));
}

// The existing folder `name` (already validated) under the root.
Result<fs::path> existing_folder(const fs::path& root, const std::string& name) {
    const fs::path dir = root / name;
    std::error_code ec;
    const auto st = fs::status(dir, ec);
    if (!fs::exists(st)) return Error{"no folder \"" + name + "\""};
    if (!fs::is_directory(st)) return Error{"\"" + name + "\" is not a folder"};
    if (auto inside = check_inside(root, dir); !inside) return Error{inside.error()};
    return dir;
}

// Preset names in one directory: regular files named "{name}.preset" that do not start with a dot and
// resolve inside the root. A directory that cannot be listed has none.
std::vector<std::string> presets_in(const fs::path& root, const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    const std::string_view ext = warpline::PRESET_EXTENSION;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with('.') || !name.ends_with(ext) || name.size() == ext.size()) continue;
        std::error_code st_ec;
        if (!it->is_regular_file(st_ec)) continue;
        if (it->is_symlink(st_ec)) {
            const fs::path target = fs::canonical(it->path(), st_ec);
            if (st_ec || !is_within(root, target)) continue;
        }
        names.push_back(name.substr(0, name.size() - ext.size()));
    }
    warpline::sort_names(names);
    return names;
}

// 0 or the error of a rename that never replaces whatever another writer may have put at `to` since it
// was looked at, unless both names already are one entry (a change of letter case on a file system that
// ignores it). A file system without the flag gets the plain rename: the look just before is then all
// there is.
int rename_entry(const fs::path& from, const fs::path& to, bool same_entry) {
    if (!same_entry) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

std::optional<DirStore> DirStore::default_for(std::string_view vendor, std::string_view product) {
    const fs::path tail = fs::path(vendor) / fs::path(product) / "Presets";
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
        return DirStore(fs::path(xdg) / tail);
    if (const char* home = std::getenv("HOME"); home && *home != '\0')
        return DirStore(fs::path(home) / ".local" / "share" / tail);
    return std::nullopt;
}

Result<fs::path> DirStore::ensure_root() {
    std::error_code ec;
    // Permissions 0777 before the process's file-creation mask, like mkdir.
    fs::create_directories(root_, ec);
    if (ec) return system_error(root_, ec);
    fs::path canonical = fs::canonical(root_, ec);
    if (ec) return system_error(root_, ec);
    if (!fs::is_directory(canonical, ec)) return system_error(root_, ENOTDIR);
    return canonical;
}

std::vector<warpline::Folder> DirStore::tree() {
    std::vector<warpline::Folder> out{{std::nullopt, {}}};
    auto root = ensure_root();
    if (!root) return out;
    const fs::path& r = root.value();
    out[0].presets = presets_in(r, r);

    std::vector<std::string> folders;
    std::error_code ec;
    for (fs::directory_iterator it(r, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        auto valid = warpline::valid_folder_name(name);
        if (!valid || valid.value() != name) continue;
        std::error_code st_ec;
        if (!it->is_directory(st_ec)) continue;
        if (!check_inside(r, it->path()).ok()) continue;
        folders.push_back(name);
    }
    warpline::sort_names(folders);
    for (auto& name : folders) {
        auto presets = presets_in(r, r / name);
        out.push_back({std::move(name), std::move(presets)});
    }
    return out;
}

std::optional<std::string> DirStore::read(const PresetPath& path) {
    auto valid = warpline::valid_path(path);
    if (!valid) return std::nullopt;
    auto root = ensure_root();
    if (!root) return std::nullopt;
    const fs::path dir = dir_of(root.value(), valid.value());
    if (!check_inside(root.value(), dir)) return std::nullopt;
    const fs::path file = dir / file_name(valid.value().name);
    if (!is_regular(file)) return std::nullopt;
    std::error_code ec;
    const fs::path resolved = fs::canonical(file, ec);
    if (ec || !is_within(root.value(), resolved)) return std::nullopt;

    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !warpline::is_valid_utf8(text)) return std::nullopt;
    return text;
}

Status DirStore::write(const PresetPath& path, std::string_view text) {
    auto valid = warpline::valid_path(path);
    if (!valid) return Error{valid.error()};
    const PresetPath& p = valid.value();
    auto root = ensure_root();
    if (!root) return Error{root.error()};
    const fs::path dir = dir_of(root.value(), p);
    if (p.folder && !something_at(dir)) {
        auto added = add_folder(*p.folder);
        // Another writer may have made the folder since the look; it is the folder wanted.
        std::error_code ec;
        if (!added && !fs::is_directory(dir, ec)) return Error{added.error()};
    }
    if (auto inside = check_inside(root.value(), dir); !inside) return inside;
    const fs::path file = dir / file_name(p.name);
    if (auto written = write_file_atomically(file, text); !written)
        return Error{file.string() + ": " + written.error()};
    return Ok{};
}

Status DirStore::remove(const PresetPath& path) {
    auto valid = warpline::valid_path(path);
    if (!valid) return Error{valid.error()};
    const PresetPath& p = valid.value();
    auto root = ensure_root();
    if (!root) return Error{root.error()};
    const fs::path dir = dir_of(root.value(), p);
    const fs::path file = dir / file_name(p.name);
    if (!is_regular(file)) return Error{"no preset \"" + p.display() + "\""};
    if (auto inside = check_inside(root.value(), dir); !inside) return inside;
    std::error_code ec;
    // Removes a link itself, never what it points to.
    fs::remove(file, ec);
    if (ec) return system_error(file, ec);
    return Ok{};
}

Result<std::string> DirStore::add_folder(std::string_view name) {
    auto valid = warpline::valid_folder_name(name);
    if (!valid) return valid;
    auto root = ensure_root();
    if (!root) return Error{root.error()};
    const fs::path dir = root.value() / valid.value();
    if (something_at(dir)) return Error{"a folder called \"" + valid.value() + "\" already exists"};
    std::error_code ec;
    fs::create_directory(dir, ec);
    if (ec) return system_error(dir, ec);
    return valid;
}

Status DirStore::rename_folder(std::string_view old_name, std::string_view new_name) {
    auto target = warpline::valid_folder_name(new_name);
    if (!target) return Error{target.error()};
    auto source = warpline::valid_folder_name(old_name);
    if (!source) return Error{source.error()};
    auto root = ensure_root();
    if (!root) return Error{root.error()};
    auto from = existing_folder(root.value(), source.value());
    if (!from) return Error{from.error()};
    if (source.value() == target.value()) return Ok{};

    const fs::path to = root.value() / target.value();
    const std::string exists = "a folder called \"" + target.value() + "\" already exists";
    bool same_directory = false;
    if (something_at(to)) {
        // A change of case alone is allowed only where it names the same directory (a case-insensitive
        // file system); on a case-sensitive one the other folder would be replaced.
        std::error_code ec;
        same_directory =
            warpline::ascii_iequal(source.value(), target.value()) && fs::equivalent(from.value(), to, ec);
        if (!same_directory) return Error{exists};
    }
    const int err = rename_entry(from.value(), to, same_directory);
    if (err == EEXIST || err == ENOTEMPTY) return Error{exists};
    if (err == ENOENT) return Error{"no folder \"" + source.value() + "\""};
    if (err != 0) return system_error(from.value(), err);
    return Ok{};
}

Status DirStore::remove_folder(std::string_view name) {
    auto valid = warpline::valid_folder_name(name);
    if (!valid) return Error{valid.error()};
    auto root = ensure_root();
    if (!root) return Error{root.error()};
    auto dir = existing_folder(root.value(), valid.value());
    if (!dir) return Error{dir.error()};
    std::error_code ec;
    // remove_all does not follow links: a linked folder loses the link, never the target's contents.
    fs::remove_all(dir.value(), ec);
    if (ec) return system_error(dir.value(), ec);
    return Ok{};
}

Status DirStore::relocate(const PresetPath& from, const PresetPath& to) {
    auto source = warpline::valid_path(from);
    if (!source) return Error{source.error()};
    auto target = warpline::valid_path(to);
    if (!target) return Error{target.error()};
    const PresetPath& s = source.value();
    const PresetPath& t = target.value();
    if (s == t) return Ok{};

    auto root = ensure_root();
    if (!root) return Error{root.error()};
    const fs::path src_dir = dir_of(root.value(), s);
    const fs::path dst_dir = dir_of(root.value(), t);
    const fs::path src = src_dir / file_name(s.name);
    const fs::path dst = dst_dir / file_name(t.name);
    const std::string missing = "no preset \"" + s.display() + "\"";
    const std::string exists = "a preset called \"" + t.display() + "\" already exists";
    if (!is_regular(src)) return Error{missing};
    bool same_file = false;
    if (something_at(dst)) {
        // As with folders: a change of case alone passes only where both names are the same file.
        std::error_code ec;
        const bool case_only = s.folder == t.folder && warpline::ascii_iequal(s.name, t.name);
        same_file = case_only && fs::equivalent(src, dst, ec);
        if (!same_file) return Error{exists};
    }
    if (t.folder) {
        if (auto folder = existing_folder(root.value(), *t.folder); !folder) return Error{folder.error()};
    }
    if (auto inside = check_inside(root.value(), src_dir); !inside) return inside;
    if (auto inside = check_inside(root.value(), dst_dir); !inside) return inside;
    // Another instance may save the target or take the source away meanwhile: its preset is never
    // replaced, and a source that is gone is reported as such.
    const int err = rename_entry(src, dst, same_file);
    if (err == EEXIST) return Error{exists};
    // Taken away between the look and the rename (it may even be back by now).
    std::error_code ec;
    if (err == ENOENT && fs::is_directory(dst_dir, ec)) return Error{missing};
    if (err != 0) return system_error(src, err);
    return Ok{};
}

} // namespace warpline_host_native
