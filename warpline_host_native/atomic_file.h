#pragma once

#include "warpline_model/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace warpline_host_native {

// A file that appears under its name only once it is whole. The bytes go to a temporary of this writer's
// own, created exclusively beside the target; `commit` flushes it to disk and renames it over the target.
// Two writers of one name never share a temporary, so a reader of the target sees the old contents or
// one writer's new contents, never a mix. Dropped without a successful `commit`, the temporary is removed
// and the target is left as it was.
//
// The target itself is replaced, even when it is a symbolic link. A regular file keeps its permissions.
// Failures give the system's reason alone ("No space left on device"); the caller names the file.
class AtomicFile {
public:
    static warpline_model::Result<AtomicFile> create(const std::filesystem::path& target);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    const std::filesystem::path& target() const noexcept { return target_; }

    // At the end of what was written so far.
    warpline_model::Status append(const void* data, std::size_t size);
    // Over bytes already written (a header whose sizes are known only at the end).
    warpline_model::Status write_at(std::uint64_t offset, const void* data, std::size_t size);
    // Only the first call does anything; after a failure the target is untouched and the temporary gone.
    warpline_model::Status commit();

private:
    AtomicFile(int fd, std::filesystem::path temp, std::filesystem::path target)
        : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}

    warpline_model::Status fail(int err);

    int fd_ = -1;
    std::filesystem::path temp_;
    std::filesystem::path target_;
};

// The whole of `bytes` as the new contents of `target`, through an AtomicFile.
warpline_model::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The file an output chosen by a person should replace: the path itself, or for a link the file it leads
// to, so the link keeps pointing at the new contents. Anything but a regular file there (a folder, a
// device, a pipe) is refused with "not a regular file", so a rename never replaces it.
warpline_model::Result<std::filesystem::path> output_file(const std::filesystem::path& path);

} // namespace warpline_host_native
