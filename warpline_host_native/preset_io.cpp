#include "warpline_host_native/preset_io.h"

#include "warpline_host_native/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace warpline_host_native {

namespace io = warpline::preset_io;

namespace {

constexpr std::string_view NO_DIALOG = "no file dialog program found (install zenity or kdialog)";
// A preset library of every user preset stays far below this; anything larger was not meant.
constexpr std::size_t MAX_IMPORT_BYTES = std::size_t{64} << 20;
// The dialog prints one path; a program that prints more is not believed past this.
constexpr std::size_t MAX_CHOSEN_BYTES = std::size_t{64} << 10;

enum class Tool { Zenity, Kdialog };

struct Program {
    Tool tool;
    std::string path;
};

std::string system_text(int err) {
    return std::strerror(err);
}

bool is_executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Empty PATH entries (the current directory) are not searched: a dialog is never taken from wherever the
// host happens to run.
std::optional<std::string> find_on_path(std::string_view name) {
    const char* env = std::getenv("PATH");
    std::string_view rest = env ? env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            std::string candidate(dir);
            candidate.append("/").append(name);
            if (is_executable(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<Program> find_dialog_program() {
    if (auto zenity = find_on_path("zenity")) return Program{Tool::Zenity, std::move(*zenity)};
    if (auto kdialog = find_on_path("kdialog")) return Program{Tool::Kdialog, std::move(*kdialog)};
    return std::nullopt;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && warpline::ascii_iequal(text.substr(text.size() - tail.size()), tail);
}

// The prefilled path: the suggested name in the home folder. A slash or control character in a preset's
// name would otherwise make the dialog look for folders that were never meant, and an argument vector
// cannot carry NUL.
std::string prefilled_path(std::string_view suggested_name) {
    std::string name;
    for (const char c : suggested_name) {
        const auto u = static_cast<unsigned char>(c);
        name.push_back(c == '/' ? '-' : (u < 32 || u == 127) ? '_' : c);
    }
    const char* home = std::getenv("HOME");
    // Always absolute or "./": a name starting with "-" must not read as an option.
    std::string dir = home && home[0] == '/' ? std::string(home) : std::string(".");
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/" + name;
}

struct DialogLook {
    std::string_view title;
    std::string_view filter;
    std::vector<std::string_view> patterns;
};

DialogLook export_look(std::string_view suggested_name) {
    if (ends_with_ignoring_case(suggested_name, warpline::library::LIBRARY_EXTENSION))
        return {"Export User Presets", "Preset library", {"*.presetbank"}};
    return {"Export Preset", "Preset", {"*.preset"}};
}

const DialogLook IMPORT_LOOK{"Import Presets", "Preset or library", {"*.preset", "*.presetbank"}};

std::string joined(const std::vector<std::string_view>& patterns) {
    std::string out;
    for (const auto p : patterns) out.append(out.empty() ? "" : " ").append(p);
    return out;
}

std::vector<std::string> arguments(const Program& program, std::uint32_t parent, bool save,
                                   const DialogLook& look, std::string_view suggested_name) {
    const std::string patterns = joined(look.patterns);
    std::vector<std::string> args{program.path};
    if (program.tool == Tool::Zenity) {
        args.push_back("--file-selection");
        if (parent != 0) args.push_back("--attach=" + std::to_string(parent));
        if (save) {
            args.push_back("--save");
            args.push_back("--confirm-overwrite");
            args.push_back("--filename=" + prefilled_path(suggested_name));
        }
        args.push_back("--title=" + std::string(look.title));
        args.push_back("--file-filter=" + std::string(look.filter) + " | " + patterns);
    } else {
        if (parent != 0) {
            args.push_back("--attach");
            args.push_back(std::to_string(parent));
        }
        args.push_back("--title");
        args.push_back(std::string(look.title));
        args.push_back(save ? "--getsavefilename" : "--getopenfilename");
        args.push_back(save ? prefilled_path(suggested_name) : prefilled_path(""));
        args.push_back(std::string(look.filter) + " (" + patterns + ")");
    }
    return args;
}

std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole file as UTF-8 text, or why not.
warpline_model::Result<std::string> read_text(const std::string& path) {
    const std::string shown = file_name_of(path);
    // Non-blocking, so that a chosen FIFO or device cannot hold up the host at open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return warpline_model::Error{shown + ": " + system_text(errno)};
    struct stat st {};
    std::string text;
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return warpline_model::Error{shown + ": not a regular file"};
    } else {
        char buf[65536];
        while (text.size() <= MAX_IMPORT_BYTES) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) err = errno;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (err) return warpline_model::Error{shown + ": " + system_text(err)};
    if (text.size() > MAX_IMPORT_BYTES) return warpline_model::Error{shown + ": too large for a preset file"};
    if (!warpline::is_valid_utf8(text)) return warpline_model::Error{shown + ": not UTF-8 text"};
    return text;
}

warpline_model::Status write_text(const std::string& path, std::string_view text) {
    const std::string shown = file_name_of(path);
    auto file = output_file(path);
    if (!file) return warpline_model::Error{shown + ": " + file.error()};
    if (auto written = write_file_atomically(file.value(), text); !written)
        return warpline_model::Error{shown + ": " + written.error()};
    return warpline_model::Ok{};
}

std::string_view verb(bool export_) {
    return export_ ? "Couldn't export: " : "Couldn't import: ";
}

// The child, with standard input and error on /dev/null and standard output on `out`; its own pid, or the
// error of the spawn.
struct Spawned {
    pid_t pid = -1;
    int err = 0;
};

Spawned spawn(const std::vector<std::string>& args, int out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3); // the host's descriptors stay the host's
#endif
    // The host may block or ignore signals on its main thread; the dialog starts clean.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    Spawned result;
    result.err = posix_spawnp(&result.pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

} // namespace

NativePresetIo::~NativePresetIo() {
    if (!dialog_) return;
    // Only a child not yet reaped is still ours: once a host has reaped it, its pid may name another process.
    pid_t r;
    while ((r = ::waitpid(dialog_->pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) {
        ::kill(dialog_->pid, SIGKILL);
        while (::waitpid(dialog_->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(dialog_->output);
}

void NativePresetIo::export_file(std::string_view suggested_name, std::string_view contents) {
    open(Kind::Export, suggested_name, contents);
}

void NativePresetIo::import_file() {
    open(Kind::Import, {}, {});
}

std::optional<io::Event> NativePresetIo::take_event() {
    poll();
    if (events_.empty()) return std::nullopt;
    io::Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

void NativePresetIo::fail(Kind kind, const std::string& reason) {
    events_.push_back(io::Failed{std::string(verb(kind == Kind::Export)) + reason});
}

void NativePresetIo::open(Kind kind, std::string_view suggested_name, std::string_view contents) {
    poll(); // a dialog that has just closed does not hold up the next one
    if (dialog_) return;
    const auto program = find_dialog_program();
    if (!program) return fail(kind, std::string(NO_DIALOG));
    const bool save = kind == Kind::Export;
    const auto args =
        arguments(*program, parent_, save, save ? export_look(suggested_name) : IMPORT_LOOK, suggested_name);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(kind, system_text(errno));
    const Spawned child = spawn(args, fds[1]);
    ::close(fds[1]);
    if (child.err != 0) {
        ::close(fds[0]);
        return fail(kind, file_name_of(program->path) + ": " + system_text(child.err));
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    Dialog d;
    d.kind = kind;
    d.pid = child.pid;
    d.output = fds[0];
    d.contents = std::string(contents);
    d.program = file_name_of(program->path);
    dialog_ = std::move(d);
}

// Reads what the child has written so far; true once its output is closed.
bool NativePresetIo::drain() {
    char buf[4096];
    while (!dialog_->closed) {
        const ssize_t n = ::read(dialog_->output, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            dialog_->closed = true;
            break;
        }
        const std::size_t room = MAX_CHOSEN_BYTES - std::min(MAX_CHOSEN_BYTES, dialog_->chosen.size());
        dialog_->chosen.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
    return dialog_->closed;
}

void NativePresetIo::poll() {
    if (!dialog_) return;
    const bool closed = drain();
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(dialog_->pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == dialog_->pid) {
        drain(); // whatever it wrote before exiting is still in the pipe
        return finish(status);
    }
    // A host that reaps every child itself (or ignores SIGCHLD) leaves only the closed output to go by.
    if (r < 0 && closed) return finish(std::nullopt);
}

void NativePresetIo::finish(std::optional<int> status) {
    Dialog d = std::move(*dialog_);
    dialog_.reset();
    ::close(d.output);

    std::string path = std::move(d.chosen);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    const bool save = d.kind == Kind::Export;
    if (status) {
        if (WIFSIGNALED(*status))
            return fail(d.kind, d.program + " was stopped by signal " + std::to_string(WTERMSIG(*status)));
        const int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        if (code == 1) return; // cancelled
        if (code != 0) return fail(d.kind, d.program + " failed with status " + std::to_string(code));
    }
    if (path.empty()) return;

    if (save) {
        if (auto written = write_text(path, d.contents); !written) return fail(d.kind, written.error());
        events_.push_back(io::Exported{file_name_of(path)});
    } else {
        auto text = read_text(path);
        if (!text) return fail(d.kind, text.error());
        events_.push_back(io::Imported{file_name_of(path), std::move(text.value())});
    }
}

} // namespace warpline_host_native
