#pragma once

#include "warpline_model/result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace warpline {

// The top level's name as the user sees it; no folder may take it.
inline constexpr std::string_view ROOT_NAME = "Uncategorised";
inline constexpr std::string_view PRESET_EXTENSION = ".preset";

// Where a preset lives: a folder (none: the top level) and a name.
struct PresetPath {
    std::optional<std::string> folder;
    std::string name;

    // "{folder}/{name}", or the name alone at the top level.
    std::string display() const;

    friend bool operator==(const PresetPath&, const PresetPath&) = default;
};

// One element of a store's tree: the top level (no name) or a folder, with its presets' names.
struct Folder {
    std::optional<std::string> name;
    std::vector<std::string> presets;

    friend bool operator==(const Folder&, const Folder&) = default;
};

// The user's presets, as texts in one level of folders. Every failure is a message for the user; a failed
// operation leaves the store as it was.
class PresetStore {
public:
    virtual ~PresetStore() = default;

    // The top level first, then every folder; folders and presets ordered by sort_names.
    virtual std::vector<Folder> tree() = 0;
    virtual std::optional<std::string> read(const PresetPath& path) = 0;
    virtual warpline_model::Status write(const PresetPath& path, std::string_view text) = 0;
    virtual warpline_model::Status remove(const PresetPath& path) = 0;
    // The folder name used (trimmed).
    virtual warpline_model::Result<std::string> add_folder(std::string_view name) = 0;
    virtual warpline_model::Status rename_folder(std::string_view old_name, std::string_view new_name) = 0;
    // Deletes the folder and every preset in it.
    virtual warpline_model::Status remove_folder(std::string_view name) = 0;
    // Why the store cannot be used, if it cannot.
    virtual std::optional<std::string> problem();
    virtual bool exists(const PresetPath& path);
    // Within the preset's folder.
    virtual warpline_model::Status rename(const PresetPath& path, std::string_view new_name);
    // Keeps the name; no folder is the top level.
    virtual warpline_model::Status move_to(const PresetPath& path, const std::optional<std::string>& folder);
    // "New Folder", or the first free "New Folder {k}".
    virtual warpline_model::Result<std::string> create_folder();

protected:
    // Moves a preset's text from one path to another by reading, writing and removing.
    virtual warpline_model::Status relocate(const PresetPath& from, const PresetPath& to);
};

// Presets kept in memory only, for an editor that has no preset folder.
class MemoryStore final : public PresetStore {
public:
    std::vector<Folder> tree() override;
    std::optional<std::string> read(const PresetPath& path) override;
    warpline_model::Status write(const PresetPath& path, std::string_view text) override;
    warpline_model::Status remove(const PresetPath& path) override;
    warpline_model::Result<std::string> add_folder(std::string_view name) override;
    warpline_model::Status rename_folder(std::string_view old_name, std::string_view new_name) override;
    warpline_model::Status remove_folder(std::string_view name) override;

private:
    struct Entry {
        std::string name;
        std::string text;
    };
    struct Dir {
        std::optional<std::string> name;
        std::vector<Entry> presets;
    };
    Dir* find(const std::optional<std::string>& folder);
    Entry* find(const PresetPath& path);

    std::vector<Dir> dirs_{Dir{}}; // the top level first
};

// One store shared by the editor and the browser (single-threaded shared ownership).
class SharedStore final : public PresetStore {
public:
    explicit SharedStore(std::shared_ptr<PresetStore> store) : store_(std::move(store)) {}
    template <class S>
    static SharedStore of(S store) {
        return SharedStore(std::make_shared<S>(std::move(store)));
    }

    std::vector<Folder> tree() override { return store_->tree(); }
    std::optional<std::string> read(const PresetPath& path) override { return store_->read(path); }
    warpline_model::Status write(const PresetPath& path, std::string_view text) override {
        return store_->write(path, text);
    }
    warpline_model::Status remove(const PresetPath& path) override { return store_->remove(path); }
    warpline_model::Result<std::string> add_folder(std::string_view name) override {
        return store_->add_folder(name);
    }
    warpline_model::Status rename_folder(std::string_view old_name, std::string_view new_name) override {
        return store_->rename_folder(old_name, new_name);
    }
    warpline_model::Status remove_folder(std::string_view name) override {
        return store_->remove_folder(name);
    }
    std::optional<std::string> problem() override { return store_->problem(); }
    bool exists(const PresetPath& path) override { return store_->exists(path); }
    warpline_model::Status rename(const PresetPath& path, std::string_view new_name) override {
        return store_->rename(path, new_name);
    }
    warpline_model::Status move_to(const PresetPath& path,
                                   const std::optional<std::string>& folder) override {
        return store_->move_to(path, folder);
    }
    warpline_model::Result<std::string> create_folder() override { return store_->create_folder(); }

    const std::shared_ptr<PresetStore>& store() const noexcept { return store_; }

private:
    std::shared_ptr<PresetStore> store_;
};

// The trimmed name, or why it cannot name a preset.
warpline_model::Result<std::string> valid_name(std::string_view text);
// As valid_name, and the top level's name is taken.
warpline_model::Result<std::string> valid_folder_name(std::string_view text);
// Both parts trimmed, the folder checked first.
warpline_model::Result<PresetPath> valid_path(const PresetPath& path);
// Case-insensitive and stable; names differing only in case keep byte order ("Bass" before "bass").
void sort_names(std::vector<std::string>& names);
// Ends with ".preset" or ".presetbank", ignoring case.
bool is_import_file(std::string_view file_name);

bool is_valid_utf8(std::string_view text) noexcept;
bool ascii_iequal(std::string_view a, std::string_view b) noexcept;

} // namespace warpline
