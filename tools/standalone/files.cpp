/*
 * Holds the file-system side of saving and loading, written on plain POSIX calls so that errno can
 * be turned into messages. The functions share no state: a caller gets a folder from config_dir,
 * has make_dirs create it, and then passes paths inside it to write_atomically and read_file. A
 * missing parent folder makes write_atomically fail, because it creates none itself.
 */
#include "tools/standalone/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace polygorwick {

namespace fs = std::filesystem;

namespace {

Error system_error(const fs::path& path, int err) {
    return Error{path.string() + ": " + std::strerror(err)};
}

} // namespace

std::optional<fs::path> config_dir(const char* xdg_config_home, const char* home) {
    if (xdg_config_home && fs::path(xdg_config_home).is_absolute())
        return fs::path(xdg_config_home) / "polygorwick";
    if (home && fs::path(home).is_absolute()) return fs::path(home) / ".config" / "polygorwick";
    return std::nullopt;
}

Status make_dirs(const fs::path& dir) {
    fs::path built;
    for (const auto& part : dir) {
        // The path grows by one component a turn, so /a/b tries /, /a and then /a/b. EEXIST also
        // comes back for a plain file, which is why the finished path is checked with stat below.
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return system_error(built, errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return system_error(dir, errno);
    if (!S_ISDIR(st.st_mode)) return Error{dir.string() + " is not a folder"};
    return Ok{};
}

Status write_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The temporary sits in the target's own folder because rename cannot cross file systems.
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return system_error(target, errno);

    int err = 0;
    for (std::size_t done = 0; done < bytes.size() && err == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // EINTR sets no error and leaves done alone, so the same bytes are tried again. A short
        // write advances done and the loop sends the rest.
        if (n < 0 && errno != EINTR) err = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    // mkostemp makes the file private: a file replaced keeps its permissions, a new one gets the usual.
    struct stat old {};
    const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
    // Contents and mode must be settled before the rename, or the target's name could point at
    // data not yet on disk.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return system_error(target, err);
    }
    // Makes the rename itself durable; the target is complete either way.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return Ok{};
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_error(path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error(path, errno);
    if (S_ISDIR(st.st_mode)) return Error{path.string() + ": it is a folder"};
    if (!S_ISREG(st.st_mode)) return Error{path.string() + ": not a regular file"};

    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error(path, errno);
        if (n == 0) break;
        // Checked before the append, so the vector never outgrows limit; a file of exactly limit
        // bytes passes.
        if (bytes.size() + std::size_t(n) > limit)
            return Error{path.string() + ": larger than " + std::to_string(limit >> 20) + " MiB"};
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

} // namespace polygorwick
