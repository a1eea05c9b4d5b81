/*
 * Tests the preset store against real files in a scratch directory, partly through shared contract
 * functions and partly by looking at the files themselves. The fixture points HOME into that
 * directory, and a store is built from the environment on demand, so a new instance can learn what
 * an earlier one did only from disk. Tests plant files directly or save through the store, then
 * compare its answers and exact error messages with what is on disk. The ManyInstances test forks
 * several writers, lets each log its saves with start and end times, and checks the logs against
 * the files left at the end.
 */
#include "warpline/preset_store_contract.h"
#include "warpline_host_native/presets.h"
#include "warpline_host_native/test_scratch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace warpline_host_native {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
namespace contract = warpline::store_contract;
using contract::at;
using contract::error_of;
using contract::in;

// A scratch directory with HOME and XDG_DATA_HOME pointed into it, both restored afterwards.
class PresetDir : public ::testing::Test {
protected:
    void SetUp() override {
        // Both values are recorded before either variable changes, because TearDown can put back
        // only what was recorded here.
        save("HOME", home_);
        save("XDG_DATA_HOME", xdg_);
        ::setenv("HOME", (base_ / "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        restore("HOME", home_);
        restore("XDG_DATA_HOME", xdg_);
    }

    // Built from the environment at the moment of the call, so a test that changes HOME or
    // XDG_DATA_HOME sees the effect in its next call. The dereference needs default_for to give a
    // value, so one of the two must name a usable place.
    DirStore store() { return *DirStore::default_for("Tandry Labs", "Poly-Gorwick"); }
    // Spelled out by hand so that the store's own root is checked against something it did not
    // compute. It stays under HOME even while a test sets XDG_DATA_HOME.
    fs::path root() const { return base_ / "home/.local/share/Tandry Labs/Poly-Gorwick/Presets"; }

    // Writes without going through the store, making missing parent folders, so a test can plant
    // files under names the store would refuse. The stream is a temporary, so the file is closed
    // before this returns.
    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // Must stay declared before base_, which is initialised from it: members are built in
    // declaration order.
    testing::ScratchDir scratch_{"presets"};
    const fs::path base_ = scratch_.path();

private:
    // A variable that is not set leaves the slot empty, and restore then unsets it again; one set
    // to an empty string comes back as an empty string.
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            ::setenv(name, slot->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> home_, xdg_;
};

TEST_F(PresetDir, RootFollowsXdgDataHomeThenHome) {
    EXPECT_EQ(store().root(), root());

    ::setenv("XDG_DATA_HOME", (base_ / "xdg").c_str(), 1);
    // XDG_DATA_HOME stands in for the whole of HOME/.local/share, so that part is missing from the
    // path.
    EXPECT_EQ(store().root(), base_ / "xdg/Tandry Labs/Poly-Gorwick/Presets");

    ::setenv("XDG_DATA_HOME", "relative/data", 1); // not absolute: ignored
    EXPECT_EQ(store().root(), root());

    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // With neither variable there is nowhere to put a root. This asks default_for directly because
    // store() would dereference an empty optional.
    EXPECT_FALSE(DirStore::default_for("Tandry Labs", "Poly-Gorwick").has_value());
    ::setenv("HOME", "", 1);
    // An empty HOME counts as none, not as the start of a path.
    EXPECT_FALSE(DirStore::default_for("Tandry Labs", "Poly-Gorwick").has_value());
}

TEST_F(PresetDir, WritesReadBackTrimmedAndReplaced) {
    auto s = store();
    contract::writes_read_back_trimmed_and_replaced(s);
}
TEST_F(PresetDir, RefusesBadNamesAndChangesNothing) {
    auto s = store();
    contract::refuses_bad_names_and_changes_nothing(s);
    // Where a name such as "../x" would land if it were simply joined to the root.
    EXPECT_FALSE(fs::exists(root().parent_path() / "x.preset"));
    EXPECT_FALSE(fs::exists(base_ / "x.preset"));
}
TEST_F(PresetDir, RemovesPresetsAndFolders) {
    auto s = store();
    contract::removes_presets_and_folders(s);
}
TEST_F(PresetDir, ManagesFolders) {
    auto s = store();
    contract::manages_folders(s);
}
TEST_F(PresetDir, RenamesAndMovesPresets) {
    auto s = store();
    contract::renames_and_moves_presets(s);
}
TEST_F(PresetDir, CreatesFreeDefaultFolderNames) {
    auto s = store();
    contract::creates_free_default_folder_names(s);
    // Clears what the first contract made, so the second starts without folders. The same instance
    // carries on, so it must also cope with its root having vanished.
    fs::remove_all(root());
    contract::takes_the_lower_case_name_as_taken(s);
}
TEST_F(PresetDir, ListsInNameOrder) {
    auto s = store();
    contract::lists_in_name_order(s);
}

TEST_F(PresetDir, KeepsEachPresetAsItsOwnFileAcrossInstances) {
    // Each store() call makes a separate instance, so nothing held in memory can help the later
    // ones. The blanks around the name are trimmed, which gives the file "Bass 1.preset".
    ASSERT_TRUE(store().write(at("  Bass 1 "), "# warpline preset\nname = Bass 1\n").ok());
    ASSERT_TRUE(store().write(in("Keys", "Pad"), "pad\n").ok());
    EXPECT_EQ(slurp(root() / "Bass 1.preset"), "# warpline preset\nname = Bass 1\n");
    EXPECT_EQ(slurp(root() / "Keys/Pad.preset"), "pad\n");
    EXPECT_FALSE(fs::exists(root() / ".Bass 1.preset.tmp"));

    auto fresh = store();
    EXPECT_EQ(fresh.read(at("Bass 1")), "# warpline preset\nname = Bass 1\n");
    ASSERT_TRUE(fresh.rename(in("Keys", "Pad"), "Soft Pad").ok());
    EXPECT_TRUE(fs::exists(root() / "Keys/Soft Pad.preset"));
    EXPECT_FALSE(fs::exists(root() / "Keys/Pad.preset"));
}

TEST_F(PresetDir, ListsOnlyPresetFilesAndValidFolders) {
    // Of everything planted here only "Lead", "Keys" with "Pad", and "Dir.preset" may be listed.
    // The ending must match in case, which drops "Upper.PRESET"; names starting with a dot are
    // skipped, and so is the folder "uncategorised".
    put(root() / "Lead.preset", "l\n");
    put(root() / "Notes.txt", "n\n");
    put(root() / ".hidden.preset", "h\n");
    put(root() / "Upper.PRESET", "u\n");
    put(root() / ".preset", "e\n");
    put(root() / "Keys/Pad.preset", "p\n");
    put(root() / "Keys/Deep/Inner.preset", "i\n"); // one level of folders only
    put(root() / ".git/x.preset", "g\n");
    put(root() / "uncategorised/x.preset", "r\n");
    put(root() / "Bass", "a file, not a folder\n");
    fs::create_directories(root() / "Dir.preset");
    // "Dir.preset" is a folder by its name, and no preset.
    EXPECT_EQ(store().tree(), (std::vector<warpline::Folder>{
                                  {std::nullopt, {"Lead"}}, {"Dir.preset", {}}, {"Keys", {"Pad"}}}));
    // The name "Dir" maps to "Dir.preset", which exists but is a directory, so reading and
    // removing must both treat the preset as absent.
    EXPECT_EQ(store().read(at("Dir")), std::nullopt);
    EXPECT_EQ(error_of(store().remove(at("Dir"))), "no preset \"Dir\"");
}

TEST_F(PresetDir, NeverReachesOutsideThroughLinks) {
    // Inside the scratch directory but beside the root, so a store that followed a link would
    // leave traces that can be checked here.
    const fs::path outside = base_ / "outside";
    put(outside / "secret.preset", "secret\n");
    ASSERT_TRUE(store().write(at("Lead"), "l\n").ok());
    fs::create_directory_symlink(outside, root() / "Out");
    fs::create_symlink(outside / "secret.preset", root() / "Leak.preset");
    const std::string out_message =
        (root() / "Out").string() + " is outside the preset folder " + root().string();

    auto s = store();
    // Neither the linked folder nor the linked preset is listed, although both targets exist and
    // can be read.
    EXPECT_EQ(s.tree(), (std::vector<warpline::Folder>{{std::nullopt, {"Lead"}}}));
    EXPECT_EQ(s.read(in("Out", "secret")), std::nullopt);
    EXPECT_EQ(s.read(at("Leak")), std::nullopt);
    // Changes through the linked folder fail with a message naming the link, whereas the reads
    // above simply find nothing.
    EXPECT_EQ(error_of(s.write(in("Out", "planted"), "x\n")), out_message);
    EXPECT_EQ(error_of(s.remove(in("Out", "secret"))), out_message);
    // Here the source is a proper preset and only the destination is a link, so the destination
    // needs its own check.
    EXPECT_EQ(error_of(s.move_to(at("Lead"), std::string("Out"))), out_message);
    EXPECT_EQ(error_of(s.remove_folder("Out")), out_message);
    EXPECT_EQ(error_of(s.rename_folder("Out", "In")), out_message);
    EXPECT_EQ(slurp(outside / "secret.preset"), "secret\n");
    EXPECT_FALSE(fs::exists(outside / "planted.preset"));
    EXPECT_FALSE(fs::exists(outside / "Lead.preset"));

    // Replacing a linked preset replaces the link, not the file it points to.
    ASSERT_TRUE(s.write(at("Leak"), "mine\n").ok());
    EXPECT_EQ(slurp(outside / "secret.preset"), "secret\n");
    EXPECT_EQ(s.read(at("Leak")), "mine\n");
}

// A link at the root itself is allowed, unlike links below it: the user may keep the whole preset
// folder elsewhere. A check for paths outside the root therefore has to compare against the link's
// target.
TEST_F(PresetDir, ARootBehindALinkIsUsedAsItsTarget) {
    const fs::path real = base_ / "real";
    fs::create_directories(real);
    fs::create_directories(root().parent_path());
    fs::create_directory_symlink(real, root());
    ASSERT_TRUE(store().write(in("Keys", "Pad"), "p\n").ok());
    EXPECT_EQ(slurp(real / "Keys/Pad.preset"), "p\n");
    EXPECT_EQ(store().read(in("Keys", "Pad")), "p\n");
}

TEST_F(PresetDir, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    ASSERT_TRUE(store().write(at("Pad"), "old\n").ok());
    // The limit of 8 bytes lets the 4 bytes of "old\n" exist but stops the 4096-byte text. The
    // check runs in a forked child, where a failed EXPECT would be lost to the parent, so it
    // returns a bool instead.
    EXPECT_TRUE(testing::with_file_size_limit(8, [&] {
        return error_of(store().write(at("Pad"), std::string(4096, 'n'))) ==
               (root() / "Pad.preset").string() + ": File too large";
    }));
    EXPECT_EQ(slurp(root() / "Pad.preset"), "old\n");

    // A directory that is not empty sits where the preset file should go, so this save fails at a
    // later step than the one above.
    put(root() / "Box.preset/inside", "x\n"); // the rename over it fails
    EXPECT_EQ(error_of(store().write(at("Box"), "new\n")),
              (root() / "Box.preset").string() + ": Is a directory");
    EXPECT_EQ(slurp(root() / "Box.preset/inside"), "x\n");

    // The listing includes hidden names, so a temporary left by either failed save would appear
    // here.
    EXPECT_EQ(testing::listing(root()), (std::vector<std::string>{"Box.preset", "Pad.preset"}));
}

// Several instances, each in a process of its own as in several hosts, saving, renaming and reading the
// same presets at once, in a folder none of them has made yet. "Shared/Lead" is only saved and read, so
// the last save to finish must be the one on disk; "Pad" is also renamed to "Pad Moved" and back.
class ManyInstances : public PresetDir {
protected:
    // Together with ROUNDS this gives 4 × 24 = 96 saves of "Lead", each known by its own pair of
    // writer and round.
    static constexpr int WRITERS = 4;
    static constexpr int ROUNDS = 24;

    // Big enough that a torn write shows, and whole only as one writer made it.
    static std::string text_of(const std::string& name, int writer, int round) {
        // The text depends on nothing but the three arguments, which lets author_of rebuild it and
        // compare. The 800 equal lines make it over 15,000 bytes, and a mix of two writers' lines
        // differs from every whole text.
        std::string text = "# warpline preset\nname = " + name + "\ncomment = " + std::to_string(writer) +
                           " " + std::to_string(round) + "\n";
        const std::string line =
            "# writer " + std::to_string(writer) + " round " + std::to_string(round) + "\n";
        for (int i = 0; i < 800; ++i) text += line;
        return text;
    }
    // The writer and round of a whole text, or none.
    static std::optional<std::pair<int, int>> author_of(const std::string& name, const std::string& text) {
        // The comment line only says whom to compare with. For "comment = 2 17" the text of writer
        // 2, round 17 is built again and must match byte for byte, so a cut or mixed text gives
        // none even when its header is intact.
        const auto at = text.find("comment = ");
        if (at == std::string::npos) return std::nullopt;
        int writer = -1, round = -1;
        if (std::sscanf(text.c_str() + at, "comment = %d %d", &writer, &round) != 2) return std::nullopt;
        if (text != text_of(name, writer, round)) return std::nullopt;
        return std::pair{writer, round};
    }
    // The monotonic clock is the system's own, so the processes' times compare.
    static long long now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // One line per operation: "save NAME WRITER ROUND START END", "fail OPERATION MESSAGE" or "torn NAME".
    void work(int writer, int start_gate, const fs::path& log_path) {
        // Nothing is ever written to the pipe. The read blocks until the last write end is closed
        // and then returns 0, which releases the waiting writers together.
        char go = 0;
        (void)::read(start_gate, &go, 1);
        // Each writer has a log of its own, so lines cannot interleave. The stream is destroyed
        // when work returns, which flushes it before the child calls _exit.
        std::ofstream log(log_path);
        auto s = store();
        const auto check_read = [&](const warpline::PresetPath& path, const std::string& name) {
            // A missing preset is no error, since another writer may have just renamed "Pad" away;
            // only text that is present but not whole counts as torn.
            if (auto text = s.read(path); text && !author_of(name, *text)) log << "torn " << name << "\n";
        };
        for (int round = 0; round < ROUNDS; ++round) {
            // The clock is read just before and just after the write, so the moment the file was
            // replaced lies between the two times.
            const long long start = now_ns();
            const auto saved = s.write(in("Shared", "Lead"), text_of("Lead", writer, round));
            const long long end = now_ns();
            if (saved.ok()) {
                log << "save Lead " << writer << " " << round << " " << start << " " << end << "\n";
            } else {
                log << "fail save " << saved.error() << "\n";
            }
            if (const auto pad = s.write(at("Pad"), text_of("Pad", writer, round)); !pad)
                log << "fail save " << pad.error() << "\n";
            // Other writers save and rename the same names meanwhile, so either step may find its
            // source gone or its target taken.
            for (const auto& [from, to] : {std::pair{"Pad", "Pad Moved"}, std::pair{"Pad Moved", "Pad"}}) {
                const auto moved = s.rename(at(from), to);
                const std::string message = error_of(moved);
                // Losing the race for a name is the only way a rename may fail here.
                if (!moved && message != "no preset \"" + std::string(from) + "\"" &&
                    message != "a preset called \"" + std::string(to) + "\" already exists")
                    log << "fail rename " << message << "\n";
            }
            check_read(in("Shared", "Lead"), "Lead");
            check_read(at("Pad"), "Pad");
        }
    }
};

TEST_F(ManyInstances, NeverTearOrLoseASave) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child closes its own copy of the write end, or its read would never see the end of
        // the pipe. It leaves through _exit so that it does not run the fixture's teardown and
        // delete the scratch directory under the others.
        if (child == 0) {
            ::close(gate[1]);
            work(w, gate[0], base_ / ("log" + std::to_string(w)));
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]); // every writer starts now
    // The logs and files are looked at only after every child has exited normally; a crash or a
    // non-zero status ends the test here.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    struct Save {
        long long start, end;
    };
    std::map<std::pair<int, int>, Save> saves;
    std::vector<std::string> problems;
    for (int w = 0; w < WRITERS; ++w) {
        std::ifstream log(base_ / ("log" + std::to_string(w)));
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            std::string kind, name;
            int writer = 0, round = 0;
            Save save{};
            // A "fail" or "torn" line lacks the four numbers or the right first word, so it lands
            // in problems and is shown as it was written.
            if (words >> kind >> name >> writer >> round >> save.start >> save.end && kind == "save") {
                saves[{writer, round}] = save;
            } else {
                problems.push_back(line);
            }
        }
    }
    EXPECT_EQ(problems, std::vector<std::string>{});
    // A writer that stopped early would leave fewer than the 96 entries, even with no problem
    // logged.
    EXPECT_EQ(saves.size(), std::size_t(WRITERS * ROUNDS));

    const auto lead = author_of("Lead", slurp(root() / "Shared/Lead.preset"));
    ASSERT_TRUE(lead) << "Shared/Lead holds no one writer's whole text";
    // Also ensures that saves[*lead] below finds an entry instead of inserting one with zero times
    // during the loop.
    ASSERT_TRUE(saves.count(*lead));
    // A save begun after the one on disk had finished would have replaced it.
    for (const auto& [who, save] : saves) {
        // If the save on disk ended at 900, one that started at 880 overlapped it and may rightly
        // have been replaced. One that started at 950 came wholly later, so its text should be
        // there instead.
        EXPECT_LE(save.start, saves[*lead].end)
            << "the save of writer " << who.first << " round " << who.second << " said ok but is lost";
    }

    // Both "Pad" names may exist at once, because one writer can save a new "Pad" after another
    // has moved the previous one away.
    const auto top = testing::listing(root());
    for (const std::string& file : top) {
        if (!file.starts_with("Pad")) continue;
        // The text is checked as "Pad" under either file name, since a rename moves the file and
        // leaves its contents alone.
        EXPECT_TRUE(author_of("Pad", slurp(root() / file))) << file << " is torn";
    }
    // Renamed back and forth, the one preset ends under either name; nothing else is left behind.
    EXPECT_TRUE(top == (std::vector<std::string>{"Pad Moved.preset", "Pad.preset", "Shared"}) ||
                top == (std::vector<std::string>{"Pad Moved.preset", "Shared"}) ||
                top == (std::vector<std::string>{"Pad.preset", "Shared"}))
        << ::testing::PrintToString(top);
    EXPECT_EQ(testing::listing(root() / "Shared"), std::vector<std::string>{"Lead.preset"});
}

TEST_F(PresetDir, AnUnusableRootFailsEveryOperationWithoutHarm) {
    // A regular file takes the place of a parent folder of the root, so the root can be neither
    // created nor opened.
    put(base_ / "home/.local/share/Tandry Labs", "a file where a folder should be\n");
    auto s = store();
    const std::string message = root().string() + ": Not a directory";
    EXPECT_EQ(error_of(s.write(at("Pad"), "p\n")), message);
    EXPECT_EQ(s.add_folder("Keys").error(), message);
    EXPECT_EQ(s.create_folder().error(), message);
    EXPECT_EQ(s.read(at("Pad")), std::nullopt);
    // The tree still has its entry for presets outside any folder, only empty, and reads find
    // nothing; just the changing operations report the cause.
    EXPECT_EQ(s.tree(), (std::vector<warpline::Folder>{{std::nullopt, {}}}));
    EXPECT_EQ(s.problem(), std::nullopt);
}

TEST_F(PresetDir, MovesOnlyIntoExistingFolders) {
    auto s = store();
    ASSERT_TRUE(s.write(at("Pad"), "p\n").ok());
    // Without the .preset ending this file is no preset, and it is no folder either, yet it
    // occupies the name "Notes".
    put(root() / "Notes", "a file\n");
    EXPECT_EQ(error_of(s.move_to(at("Pad"), std::string("Nope"))), "no folder \"Nope\"");
    EXPECT_EQ(error_of(s.move_to(at("Pad"), std::string("Notes"))), "\"Notes\" is not a folder");
    EXPECT_EQ(error_of(s.remove_folder("Notes")), "\"Notes\" is not a folder");
    // The name counts as taken although a file holds it, so the file is not replaced.
    EXPECT_EQ(s.add_folder("Notes").error(), "a folder called \"Notes\" already exists");
    EXPECT_EQ(s.read(at("Pad")), "p\n");
}

TEST_F(PresetDir, NamesDifferingOnlyInCaseNeverReplaceEachOther) {
    auto s = store();
    // This relies on a file system that tells case apart, where "Pad" and "pad" are two files.
    ASSERT_TRUE(s.write(at("Pad"), "upper\n").ok());
    ASSERT_TRUE(s.write(at("pad"), "lower\n").ok());
    // The target is a different preset, not the same one in other letters, so the rename must be
    // refused or "lower" would be lost.
    EXPECT_EQ(error_of(s.rename(at("Pad"), "pad")), "a preset called \"pad\" already exists");
    EXPECT_EQ(s.read(at("pad")), "lower\n");

    ASSERT_TRUE(s.write(in("Keys", "A"), "a\n").ok());
    ASSERT_TRUE(s.add_folder("keys").ok());
    EXPECT_EQ(error_of(s.rename_folder("Keys", "keys")), "a folder called \"keys\" already exists");
    EXPECT_EQ(s.read(in("Keys", "A")), "a\n");
}

TEST_F(PresetDir, TextThatIsNotUtf8ReadsAsNothing) {
    // The bytes FF and FE never occur in valid UTF-8.
    put(root() / "Broken.preset", "name = \xFF\xFE\n");
    EXPECT_EQ(store().read(at("Broken")), std::nullopt);
    // Entry 0 holds the presets outside any folder. The preset is still listed though it cannot be
    // read, so the user can see that it is there.
    EXPECT_TRUE(store().tree()[0].presets == std::vector<std::string>{"Broken"});
}

} // namespace
} // namespace warpline_host_native
