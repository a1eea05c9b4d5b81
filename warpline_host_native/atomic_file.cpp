#include "warpline_host_native/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace warpline_host_native {

namespace fs = std::filesystem;
using warpline_model::Error;
using warpline_model::Ok;
using warpline_model::Result;
using warpline_model::Status;

namespace {

Error system_error(int err) {
    return Error{std::strerror(err)};
}

std::uint64_t unique_number() {
    std::uint64_t n = 0;
    if (::getrandom(&n, sizeof n, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof n)) return n;
    // Early in boot the pool may not be ready; the process and a counter still keep names apart.
    static std::atomic<std::uint64_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (static_cast<std::uint64_t>(::getpid()) << 40) ^ now ^ (counter.fetch_add(1) << 20);
}

// ".{target's name}.{16 hex digits}.tmp": hidden, and never taken for the target's own kind of file. A
// long name is shortened, at a UTF-8 boundary, so the temporary fits wherever the target does.
fs::path temporary_beside(const fs::path& target) {
    constexpr std::size_t KEEP = 200;
    std::string base = target.filename().string();
    if (base.size() > KEEP) {
        std::size_t cut = KEEP;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    char tail[24];
    std::snprintf(tail, sizeof tail, ".%016llx.tmp", static_cast<unsigned long long>(unique_number()));
    return target.parent_path() / ("." + base + tail);
}

Status write_all(int fd, const void* data, std::size_t size, std::int64_t offset) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error(errno);
        if (n == 0) return system_error(EIO);
        p += n;
        size -= static_cast<std::size_t>(n);
        if (offset >= 0) offset += n;
    }
    return Ok{};
}

} // namespace

Result<AtomicFile> AtomicFile::create(const fs::path& target) {
    struct stat old {};
    const bool replaces_file = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path temp = temporary_beside(target);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return system_error(errno);
        AtomicFile file(fd, std::move(temp), target);
        if (replaces_file && ::fchmod(fd, old.st_mode & 07777) != 0) return Error{file.fail(errno).error()};
        return file;
    }
    return system_error(EEXIST);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(other.fd_), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
    other.fd_ = -1;
    other.temp_.clear();
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status AtomicFile::fail(int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    return system_error(err);
}

Status AtomicFile::append(const void* data, std::size_t size) {
    if (fd_ < 0) return system_error(EBADF);
    return write_all(fd_, data, size, -1);
}

Status AtomicFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    if (fd_ < 0) return system_error(EBADF);
    return write_all(fd_, data, size, static_cast<std::int64_t>(offset));
}

Status AtomicFile::commit() {
    if (fd_ < 0) return system_error(EBADF);
    // A full disk or a failing device may only show itself when the last blocks reach it.
    if (::fsync(fd_) != 0) return fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
    temp_.clear();
    // Makes the rename itself durable; the target is whole either way.
    const fs::path dir = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return Ok{};
}

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
    auto file = AtomicFile::create(target);
    if (!file) return Error{file.error()};
    if (auto written = file.value().append(bytes.data(), bytes.size()); !written) return written;
    return file.value().commit();
}

Result<fs::path> output_file(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (!fs::exists(st)) {
        // A new file, or a link to one that does not exist yet: the link's own place is written.
        return path;
    }
    if (!fs::is_regular_file(st)) return Error{"not a regular file"};
    fs::path real = fs::canonical(path, ec);
    if (ec) return system_error(ec.value());
    return real;
}

} // namespace warpline_host_native
