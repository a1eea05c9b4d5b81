#pragma once

#include "warpline/presets.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace warpline_host_native {

// Presets as "{name}.preset" files in a root directory and its subdirectories (one level). Every file
// operation first makes sure of the root and checks that the directory it touches resolves inside it, so
// no name, folder or symbolic link leads a write, read or delete outside. Instances in several processes
// may share the folder: a preset is written whole through a temporary of its own (AtomicFile), a folder
// another instance has just made is taken as made, and a rename never replaces a preset saved meanwhile.
class DirStore final : public warpline::PresetStore {
public:
    explicit DirStore(std::filesystem::path root) : root_(std::move(root)) {}

    // "$XDG_DATA_HOME/{vendor}/{product}/Presets" when XDG_DATA_HOME is an absolute path, else
    // "$HOME/.local/share/{vendor}/{product}/Presets"; none without either.
    static std::optional<DirStore> default_for(std::string_view vendor, std::string_view product);

    const std::filesystem::path& root() const noexcept { return root_; }

    std::vector<warpline::Folder> tree() override;
    std::optional<std::string> read(const warpline::PresetPath& path) override;
    warpline_model::Status write(const warpline::PresetPath& path, std::string_view text) override;
    warpline_model::Status remove(const warpline::PresetPath& path) override;
    warpline_model::Result<std::string> add_folder(std::string_view name) override;
    warpline_model::Status rename_folder(std::string_view old_name, std::string_view new_name) override;
    warpline_model::Status remove_folder(std::string_view name) override;

protected:
    // A rename of the file itself.
    warpline_model::Status relocate(const warpline::PresetPath& from,
                                    const warpline::PresetPath& to) override;

private:
    warpline_model::Result<std::filesystem::path> ensure_root();

    std::filesystem::path root_;
};

} // namespace warpline_host_native
