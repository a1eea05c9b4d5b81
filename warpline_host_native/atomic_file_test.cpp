/*
 * Runs AtomicFile and its helper functions against real files, links and a pipe in a scratch
 * directory. Most tests set up a target, write through the code, then compare contents. Several
 * also compare the directory listing, so a leftover temporary fails them even when the target's
 * bytes are right.
 */
#include "warpline_host_native/atomic_file.h"
#include "warpline_host_native/test_scratch.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace warpline_host_native {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

class AtomicFileTest : public ::testing::Test {
protected:
    std::vector<std::string> listing() const { return testing::listing(dir_); }

    testing::ScratchDir scratch_{"atomic"};
    // Must stay declared after scratch_, since members are initialised in declaration order and
    // this reads its path.
    const fs::path dir_ = scratch_.path();
};

TEST_F(AtomicFileTest, TheTargetChangesOnlyAtCommit) {
    const fs::path target = dir_ / "out.wav";
    std::ofstream(target) << "old";
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file.value().append("headerBODY", 10));
    // Overwrites bytes 0 to 5 in place, leaving BODY at 6 to 9.
    ASSERT_TRUE(file.value().write_at(0, "HEADER", 6));
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(listing().size(), 2u); // the target and one hidden temporary
    ASSERT_TRUE(file.value().commit());
    EXPECT_EQ(slurp(target), "HEADERBODY");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.wav"});
}

TEST_F(AtomicFileTest, DroppedBeforeCommitLeavesNothingBehind) {
    const fs::path target = dir_ / "kept.preset";
    std::ofstream(target) << "old";
    {
        auto file = AtomicFile::create(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file.value().append("partial", 7));
    }
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(listing(), std::vector<std::string>{"kept.preset"});

    {
        // With no earlier target there is no mode to copy, and dropping the writer must not create
        // one.
        auto fresh = AtomicFile::create(dir_ / "new.preset");
        ASSERT_TRUE(fresh);
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"kept.preset"});
}

TEST_F(AtomicFileTest, FailuresSayWhyAndKeepTheOldFile) {
    EXPECT_EQ(AtomicFile::create(dir_ / "missing/x.preset").error(), "No such file or directory");

    fs::create_directories(dir_ / "box.preset/inside");
    // Creating and writing the temporary succeed here; the rename onto a directory is what fails,
    // and that failure path removes the temporary.
    EXPECT_EQ(write_file_atomically(dir_ / "box.preset", "x").error(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(dir_ / "box.preset/inside"));

    // A write that runs out of room: the file size limit stands in for a full disk.
    const fs::path target = dir_ / "full.preset";
    std::ofstream(target) << "old";
    EXPECT_TRUE(testing::with_file_size_limit(16, [&] {
        // A short write is no error by itself: the write loop tries again with the remainder, and
        // that call reports the limit.
        const auto written = write_file_atomically(target, std::string(4096, 'n'));
        return !written && written.error() == "File too large";
    }));
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(listing(), (std::vector<std::string>{"box.preset", "full.preset"}));
}

TEST_F(AtomicFileTest, ReplacesLinksButKeepsPermissions) {
    const fs::path target = dir_ / "private.state";
    std::ofstream(target) << "old";
    // Under a umask such as 022 a new file would get 0644, so finding 0600 afterwards shows the
    // mode was copied.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    fs::create_symlink(target, dir_ / "link.state");
    // The rename replaces the link itself, so the file it pointed to keeps its contents.
    ASSERT_TRUE(write_file_atomically(dir_ / "link.state", "through"));
    EXPECT_FALSE(fs::is_symlink(dir_ / "link.state"));
    EXPECT_EQ(slurp(target), "new");
}

TEST_F(AtomicFileTest, OutputFileFollowsLinksToRegularFilesOnly) {
    const fs::path real = dir_ / "real.wav";
    std::ofstream(real) << "x";
    fs::create_symlink(real, dir_ / "latest.wav");
    fs::create_symlink(dir_ / "nowhere.wav", dir_ / "dangling.wav");
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);

    // An existing file comes back in canonical form, so this equality needs a scratch path free of
    // links.
    EXPECT_EQ(output_file(real).value(), real);
    EXPECT_EQ(output_file(dir_ / "latest.wav").value(), fs::canonical(real));
    EXPECT_EQ(output_file(dir_ / "new.wav").value(), dir_ / "new.wav");
    EXPECT_EQ(output_file(dir_ / "dangling.wav").value(), dir_ / "dangling.wav");
    for (const char* name : {"folder", "pipe"})
        EXPECT_EQ(output_file(dir_ / name).error(), "not a regular file");
    EXPECT_EQ(output_file("/dev/null").error(), "not a regular file");

    // The link is resolved before writing, so the rename lands on real.wav and the link survives.
    ASSERT_TRUE(write_file_atomically(output_file(dir_ / "latest.wav").value(), "rendered"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "latest.wav"));
    EXPECT_EQ(slurp(real), "rendered");
}

} // namespace
} // namespace warpline_host_native
