/*
 * Tests the file helpers against a real temporary folder, checking results through stat, directory
 * counts and exact error texts. One test forks writer processes that compete for a single target
 * while the parent keeps reading it.
 */
#include "tools/standalone/files.h"
#include "tools/standalone/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace polygorwick {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(ConfigDir, FollowsXdgThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/x/config", "/home/u", fs::path("/x/config/polygorwick")},
        {nullptr, "/home/u", fs::path("/home/u/.config/polygorwick")},
        {"", "/home/u", fs::path("/home/u/.config/polygorwick")},
        // A relative XDG_CONFIG_HOME is to be ignored, not taken relative to wherever the program started.
        {"relative/config", "/home/u", fs::path("/home/u/.config/polygorwick")},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config_dir(c.xdg, c.home), c.expected) << (c.xdg ? c.xdg : "(unset)");
}

// Follows one target through creation, replacement and failure, reusing the folder that make_dirs
// built at the start.
TEST(WriteAtomically, ReplacesWholeFilesAndLeavesNoTemporaries) {
    TempDir dir;
    ASSERT_TRUE(make_dirs(dir / "a/b"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "new config folders are the user's own";

    const fs::path target = dir / "a/b/state";
    ASSERT_TRUE(write_atomically(target, bytes_of("first")));
    // 0640 differs both from the private mode of a fresh temporary and from the 0644 given to new
    // files, so the later check passes only if the mode was copied from the old file.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(write_atomically(target, bytes_of("second, longer")));
    EXPECT_EQ(read_file(target, 1024).value(), bytes_of("second, longer"));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
    // A single entry means that both writes renamed their temporaries away.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b"), fs::directory_iterator{}), 1);

    const auto missing = write_atomically(dir / "nowhere/state", bytes_of("x"));
    ASSERT_FALSE(missing);
    // The message must name the target, although the call that failed was the creation of the
    // temporary.
    EXPECT_EQ(missing.error(), (dir / "nowhere/state").string() + ": No such file or directory");
}

TEST(WriteAtomically, ReadersInOtherProcessesSeeOnlyWholeFiles) {
    TempDir dir;
    const fs::path target = dir / "state";
    // Contents of different sizes, so a torn write shows as a mix or a wrong length.
    std::vector<std::vector<std::uint8_t>> contents;
    // Gives 1000, 8000, 15000 and 22000 bytes, filled with a, b, c and d in turn.
    for (int i = 0; i < 4; ++i)
        contents.push_back(std::vector<std::uint8_t>(1000 + 7000 * i, std::uint8_t('a' + i)));
    // The target must exist before the fork, since the parent's first read may come before any
    // child has written.
    ASSERT_TRUE(write_atomically(target, contents[0]));

    std::vector<pid_t> writers;
    for (int w = 0; w < 3; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Writer w starts at contents[w], so the three write different sizes at about the same
            // time. The child leaves through _exit, which runs no destructors and none of the test
            // code after the fork, and its exit code carries the result to the parent.
            bool ok = true;
            for (int round = 0; round < 40; ++round)
                ok = ok && write_atomically(target, contents[(w + round) % 4]).ok();
            ::_exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    int reads = 0;
    std::vector<int> statuses(writers.size(), -1);
    // Reading goes on until all writers are reaped. WNOHANG keeps waitpid from blocking the reads,
    // and a status still at -1 marks a writer not yet collected, so none is counted twice.
    for (std::size_t done = 0; done < writers.size();) {
        auto read = read_file(target, 1 << 20);
        ASSERT_TRUE(read) << read.error();
        EXPECT_NE(std::find(contents.begin(), contents.end(), read.value()), contents.end());
        ++reads;
        for (std::size_t w = 0; w < writers.size(); ++w)
            if (statuses[w] == -1 && ::waitpid(writers[w], &statuses[w], WNOHANG) == writers[w]) ++done;
    }
    for (const int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(reads, 0);
    // Three processes made temporaries in this folder, and only the target may remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(ReadFile, RefusesWhatIsNoStateFile) {
    TempDir dir;
    // 3 MiB against a limit of 2 << 20 bytes, which the message shifts back down to 2 MiB.
    ASSERT_TRUE(write_atomically(dir / "big", std::vector<std::uint8_t>(3 << 20, 1)));
    const auto big = read_file(dir / "big", 2 << 20);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), (dir / "big").string() + ": larger than 2 MiB");
    const auto folder = read_file(dir.path(), 1024);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), dir.path().string() + ": it is a folder");
    EXPECT_EQ(read_file(dir / "absent", 10).error(),
              (dir / "absent").string() + ": No such file or directory");
}

} // namespace
} // namespace polygorwick
