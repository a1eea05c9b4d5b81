/*
 * Runs NativePresetIo against a small shell script that takes the place of zenity or kdialog, then
 * checks DirStore with a library round trip on disk. A dialog test installs the script in a
 * scratch PATH, puts the user's answer into environment variables, and calls export_file or
 * import_file. It then polls take_event through settle and compares the events, the files on disk
 * and the arguments the script recorded. The child takes its answer from the environment, so that
 * has to be set before the request. The last test exports one store, adds hostile section names to
 * the text and imports it into a second store beside the first.
 */
#include "warpline_host_native/preset_io.h"
#include "warpline_host_native/presets.h"
#include "warpline_host_native/test_scratch.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace warpline::preset_io {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// event types. Without it a failed comparison would not show the file name, text or message.
inline void PrintTo(const Event& e, std::ostream* os) {
    if (const auto* i = std::get_if<Imported>(&e))
        *os << "Imported{" << i->file_name << ", " << i->text << "}";
    if (const auto* x = std::get_if<Exported>(&e)) *os << "Exported{" << x->file_name << "}";
    if (const auto* f = std::get_if<Failed>(&e)) *os << "Failed{" << f->message << "}";
}

} // namespace warpline::preset_io

namespace warpline_host_native {
namespace {

namespace fs = std::filesystem;
namespace io = warpline::preset_io;
using testing::slurp;

// Stands in for a dialog program: records its arguments, may wait for the test to release it through a
// FIFO, prints the chosen path and exits with the status it is told. Shell built-ins only, so that PATH
// can hold nothing but the fake.
constexpr std::string_view FAKE = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_ARGS"
if [ -n "$FAKE_WAIT" ]; then read x < "$FAKE_WAIT"; fi
if [ -n "$FAKE_CHOICE" ]; then printf '%s\n' "$FAKE_CHOICE"; fi
exit ${FAKE_STATUS:-0}
)";

// Gives each test its own directory with a bin and a home folder. The environment belongs to the
// whole process, so whatever SetUp changes has to be put back for the tests that follow.
class FileDialog : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base_ / "bin");
        fs::create_directories(base_ / "home");
        // With the FAKE_ variables cleared, the script's defaults hold: no waiting, no path
        // printed, exit status 0. PATH is then narrowed to the scratch bin folder, so a real
        // zenity or kdialog on the machine cannot be picked up.
        for (const char* name : {"PATH", "HOME", "FAKE_ARGS", "FAKE_WAIT", "FAKE_CHOICE", "FAKE_STATUS"}) {
            const char* v = std::getenv(name);
            // The value is copied before unsetenv, which may invalidate the pointer from getenv.
            // nullopt marks a variable that was not set, as distinct from one set to an empty
            // string.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("PATH", (base_ / "bin").c_str(), 1);
        ::setenv("HOME", (base_ / "home").c_str(), 1);
        ::setenv("FAKE_ARGS", (base_ / "args").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    void install(const std::string& program) {
        const fs::path p = base_ / "bin" / program;
        std::ofstream(p) << FAKE;
        fs::permissions(p, fs::perms::owner_all);
    }
    // Affects dialogs started after this call. An empty path makes the script print nothing,
    // because it tests FAKE_CHOICE with -n.
    static void choose(const fs::path& path, int status = 0) {
        ::setenv("FAKE_CHOICE", path.c_str(), 1);
        ::setenv("FAKE_STATUS", std::to_string(status).c_str(), 1);
    }

    // Every event until the dialog has closed and nothing more is queued.
    static std::vector<io::Event> settle(NativePresetIo& io) {
        std::vector<io::Event> events;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            // Events are taken before dialog_open is asked, because a request that fails at once
            // queues its event without a dialog ever being open. The open state is also only as
            // fresh as the last poll, which take_event makes.
            if (auto e = io.take_event()) {
                events.push_back(std::move(*e));
                continue;
            }
            if (!io.dialog_open()) return events;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Not fatal: the caller still gets the events gathered so far, and its own comparison
        // shows how far the dialog came.
        ADD_FAILURE() << "the dialog never closed";
        return events;
    }

    // The script writes one argument per line, and each run overwrites the file, so this gives the
    // arguments of the latest dialog only.
    std::vector<std::string> args() const {
        std::ifstream in(base_ / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string home() const { return (base_ / "home").string(); }
    std::string program(const std::string& name) const { return (base_ / "bin" / name).string(); }

    // Must be declared before base_, which is initialised from it, since members are constructed
    // in order of declaration.
    testing::ScratchDir scratch_{"preset-io"};
    const fs::path base_ = scratch_.path();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FileDialog, ExportWritesWhereTheUserChose) {
    install("zenity");
    struct Case {
        std::string suggested;
        std::string title;
        std::string filter;
        std::string prefilled;
    };
    // The ending of the suggested name decides the title and filter. The last case shows the name
    // being made fit for a path: in "-a/../b\t.preset" both slashes become "-" and the tab becomes
    // "_", giving "-a-..-b_.preset", which stays directly under the home folder.
    const std::vector<Case> cases = {
        {"Eerie Muffin.preset", "Export Preset", "Preset | *.preset", "Eerie Muffin.preset"},
        {"User presets.presetbank", "Export User Presets", "Preset library | *.presetbank",
         "User presets.presetbank"},
        {"-a/../b\t.preset", "Export Preset", "Preset | *.preset", "-a-..-b_.preset"},
    };
    for (const auto& c : cases) {
        // The target differs from every suggested name, so the test shows that the dialog's answer
        // decides where the text goes. From the second case on, the file already exists and is
        // overwritten.
        const fs::path target = base_ / "chosen.out";
        choose(target);
        NativePresetIo io;
        io.export_file(c.suggested, "contents of " + c.suggested);
        EXPECT_EQ(settle(io), (std::vector<io::Event>{io::Exported{"chosen.out"}})) << c.suggested;
        EXPECT_EQ(slurp(target), "contents of " + c.suggested);
        EXPECT_EQ(args(), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                    "--filename=" + home() + "/" + c.prefilled,
                                                    "--title=" + c.title, "--file-filter=" + c.filter}));
    }
}

// The chosen file is replaced whole, through a link to it, and nothing else is left in its folder.
TEST_F(FileDialog, ExportReplacesTheChosenFileWhole) {
    install("zenity");
    fs::create_directories(base_ / "out");
    std::ofstream(base_ / "out/real.preset") << "old";
    fs::create_symlink(base_ / "out/real.preset", base_ / "out/link.preset");
    choose(base_ / "out/link.preset");
    NativePresetIo io;
    io.export_file("Pad.preset", "new");
    // The event carries the name the user chose, not the name of the file the link leads to.
    EXPECT_EQ(settle(io), (std::vector<io::Event>{io::Exported{"link.preset"}}));
    // Renaming a temporary over the chosen path itself would turn the link into a plain file and
    // leave real.preset with its old text.
    EXPECT_TRUE(fs::is_symlink(base_ / "out/link.preset"));
    EXPECT_EQ(slurp(base_ / "out/real.preset"), "new");
    EXPECT_EQ(testing::listing(base_ / "out"), (std::vector<std::string>{"link.preset", "real.preset"}));
}

TEST_F(FileDialog, ImportReadsTheChosenFile) {
    install("zenity");
    const fs::path file = base_ / "Pad.PRESET";
    // Binary mode, a carriage return and a two-byte UTF-8 character show that the text arrives
    // byte for byte. The upper-case ending shows that the name is reported as it is spelled on
    // disk.
    std::ofstream(file, std::ios::binary) << "name = Pad\r\n\xc3\xa9\n";
    choose(file);
    // 0x2a00005 is 44040197 in decimal, the form expected after --attach below.
    NativePresetIo io(0x2a00005);
    io.import_file();
    EXPECT_EQ(settle(io), (std::vector<io::Event>{io::Imported{"Pad.PRESET", "name = Pad\r\n\xc3\xa9\n"}}));
    EXPECT_EQ(args(),
              (std::vector<std::string>{"--file-selection", "--attach=44040197", "--title=Import Presets",
                                        "--file-filter=Preset or library | *.preset *.presetbank"}));
}

TEST_F(FileDialog, HostThatReapsItsOwnChildren) {
    install("zenity");
    std::ofstream(base_ / "a.preset") << "name = A\n";
    choose(base_ / "a.preset");
    // With SIGCHLD ignored, the kernel discards the exit status and waiting for the child fails
    // with ECHILD. The printed path then has to be enough to count as a choice. The setting must
    // last until settle returns.
    const auto before = std::signal(SIGCHLD, SIG_IGN); // children vanish without a status
    NativePresetIo io;
    io.import_file();
    const auto events = settle(io);
    std::signal(SIGCHLD, before);
    EXPECT_EQ(events, (std::vector<io::Event>{io::Imported{"a.preset", "name = A\n"}}));
}

TEST_F(FileDialog, KdialogWhenOnlyItIsThere) {
    install("kdialog");
    const fs::path target = base_ / "out.presetbank";
    choose(target);
    NativePresetIo io(7);
    io.export_file("User presets.presetbank", "bank");
    EXPECT_EQ(settle(io), (std::vector<io::Event>{io::Exported{"out.presetbank"}}));
    EXPECT_EQ(slurp(target), "bank");
    // kdialog takes each value as a separate argument and wants the filter as a label with the
    // patterns in parentheses, unlike the "label | patterns" form for zenity.
    EXPECT_EQ(args(), (std::vector<std::string>{"--attach", "7", "--title", "Export User Presets",
                                                "--getsavefilename", home() + "/User presets.presetbank",
                                                "Preset library (*.presetbank)"}));

    std::ofstream(base_ / "in.preset") << "name = In\n";
    choose(base_ / "in.preset");
    io.import_file();
    EXPECT_EQ(settle(io), (std::vector<io::Event>{io::Imported{"in.preset", "name = In\n"}}));
    EXPECT_EQ(args(),
              (std::vector<std::string>{"--attach", "7", "--title", "Import Presets", "--getopenfilename",
                                        home() + "/", "Preset or library (*.preset *.presetbank)"}));

    // zenity is preferred once it turns up.
    install("zenity");
    // Uses the same object as before, so the program has to be looked up at each request. The
    // first argument tells the two apart: kdialog's would be "--attach".
    io.import_file();
    settle(io);
    EXPECT_EQ(args().at(0), "--file-selection");
}

TEST_F(FileDialog, CancelGivesNothingAndFailuresSayWhy) {
    install("zenity");
    fs::create_directories(base_ / "folder");
    std::ofstream(base_ / "binary.preset", std::ios::binary) << "name = \xff\xfe\n";
    std::ofstream(base_ / "ok.preset") << "name = ok\n";
    ::mkfifo((base_ / "pipe.preset").c_str(), 0600);
    struct Case {
        bool export_;
        fs::path chosen;
        int status;
        std::vector<io::Event> events;
    };
    // Status 1 is a cancel even though the script printed a path, and so is status 0 with no path.
    // Any other status here is a failure that names the number. The FIFO has to be turned down
    // before an ordinary open for reading, which would block with no writer.
    const std::vector<Case> cases = {
        {false, base_ / "ok.preset", 1, {}},
        {true, base_ / "x.preset", 1, {}},
        {false, "", 0, {}},
        {false, base_ / "ok.preset", 5, {io::Failed{"Couldn't import: zenity failed with status 5"}}},
        {false,
         base_ / "gone.preset",
         0,
         {io::Failed{"Couldn't import: gone.preset: No such file or directory"}}},
        {false, base_ / "folder", 0, {io::Failed{"Couldn't import: folder: not a regular file"}}},
        {false, base_ / "pipe.preset", 0, {io::Failed{"Couldn't import: pipe.preset: not a regular file"}}},
        {false, base_ / "binary.preset", 0, {io::Failed{"Couldn't import: binary.preset: not UTF-8 text"}}},
        {true,
         base_ / "missing/x.preset",
         0,
         {io::Failed{"Couldn't export: x.preset: No such file or directory"}}},
        {true, base_ / "folder", 0, {io::Failed{"Couldn't export: folder: not a regular file"}}},
    };
    for (const auto& c : cases) {
        choose(c.chosen, c.status);
        NativePresetIo io;
        if (c.export_) {
            io.export_file("x.preset", "x");
        } else {
            io.import_file();
        }
        EXPECT_EQ(settle(io), c.events) << c.chosen << " status " << c.status;
    }
    // The cancelled export named this path, so its absence shows that nothing was written.
    EXPECT_FALSE(fs::exists(base_ / "x.preset"));
}

TEST_F(FileDialog, OneDialogAtATime) {
    install("zenity");
    const fs::path gate = base_ / "gate";
    // The script blocks on this FIFO until a writer appears, which keeps the first dialog open for
    // as long as the test needs.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    ::setenv("FAKE_WAIT", gate.c_str(), 1);
    choose(base_ / "first.preset");

    NativePresetIo io;
    io.export_file("First.preset", "first");
    EXPECT_TRUE(io.dialog_open());
    EXPECT_EQ(io.take_event(), std::nullopt);
    io.export_file("Second.preset", "second"); // dropped: the first dialog is still open
    io.import_file();                          // dropped too

    {
        // Opening for writing waits until the script has opened the reading end, so the release
        // cannot come too early.
        std::ofstream release(gate);
        release << "go\n";
    }
    EXPECT_EQ(settle(io), (std::vector<io::Event>{io::Exported{"first.preset"}}));
    EXPECT_EQ(slurp(base_ / "first.preset"), "first");
    // Index 3 follows --file-selection, --save and --confirm-overwrite. A second dialog would have
    // overwritten the recorded arguments.
    EXPECT_EQ(args().at(3), "--filename=" + home() + "/First.preset");

    // Closing the editor with a dialog open takes the dialog away with it.
    NativePresetIo abandoned;
    // FAKE_WAIT is still set and nobody writes to the gate again, so this script would never exit
    // by itself. The destructor has to end it rather than wait for a normal exit.
    abandoned.import_file();
    EXPECT_TRUE(abandoned.dialog_open());
}

TEST_F(FileDialog, NoDialogProgram) {
    NativePresetIo io;
    io.export_file("Pad.preset", "x");
    io.import_file();
    EXPECT_FALSE(io.dialog_open());
    // Both failures are queued at the time of the request and come out in the order asked, with no
    // dialog opened in between.
    EXPECT_EQ(settle(io),
              (std::vector<io::Event>{
                  io::Failed{"Couldn't export: no file dialog program found (install zenity or kdialog)"},
                  io::Failed{"Couldn't import: no file dialog program found (install zenity or kdialog)"},
              }));

    // A file that is there but cannot be run does not count.
    std::ofstream(base_ / "bin" / "zenity") << "not a program";
    io.import_file();
    EXPECT_EQ(settle(io).size(), 1u);
}

} // namespace
} // namespace warpline_host_native

namespace warpline_host_native {
namespace {

TEST(LibraryOnDisk, RoundTripsAndKeepsHostileSectionsInsideTheRoot) {
    const testing::ScratchDir scratch("library");
    const fs::path& base = scratch.path();
    DirStore source(base / "a");
    const std::string pad = "# warpline preset\nname = Pad\np1 = 0.5\n";
    ASSERT_TRUE(source.write({"Keys", "Pad"}, pad).ok());
    ASSERT_TRUE(source.add_folder("Empty").ok());
    const auto exported = warpline::library::export_library(source, std::nullopt);

    // Five sections are added, each trying a parent path, a backslash or a leading dot. They match
    // the five skipped entries below, while the genuine Keys/Pad is the one import.
    const std::string hostile = exported.text + "\n[../escape]\n" + pad + "\n[Keys/../../escape]\n" + pad +
                                "\n[..\\escape]\n" + pad + "\n[.preset]\n" + pad + "\n[.tmp/x]\n" + pad;
    auto lib = warpline::library::parse_library(hostile);
    ASSERT_TRUE(lib.ok()) << lib.error();
    DirStore target(base / "b");
    const auto result = warpline::library::import_library(target, lib.value(), std::nullopt);
    EXPECT_EQ(result.imported, 1u);
    EXPECT_EQ(result.skipped.size(), 5u) << result.summary();
    EXPECT_EQ(target.tree(), source.tree());
    EXPECT_EQ(target.read({"Keys", "Pad"}), pad);

    // The walk starts at the common parent of both stores, because "../escape" from b would land
    // beside it. It also shows names starting with a dot, which tree() leaves out, so the
    // comparison of trees alone would miss them.
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(base))
        on_disk.insert(fs::relative(entry.path(), base).string());
    EXPECT_EQ(on_disk, (std::set<std::string>{"a", "a/Empty", "a/Keys", "a/Keys/Pad.preset", "b", "b/Empty",
                                              "b/Keys", "b/Keys/Pad.preset"}));
}

} // namespace
} // namespace warpline_host_native
