#include "warpline/preset_store_contract.h"
#include "warpline_host_native/presets.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>

namespace warpline_host_native {
namespace {

namespace fs = std::filesystem;
namespace contract = warpline::store_contract;
using contract::at;
using contract::error_of;
using contract::in;

// A scratch directory with HOME and XDG_DATA_HOME pointed into it, both restored afterwards.
class PresetDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "presets-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        save("HOME", home_);
        save("XDG_DATA_HOME", xdg_);
        ::setenv("HOME", (base_ / "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        restore("HOME", home_);
        restore("XDG_DATA_HOME", xdg_);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    DirStore store() { return *DirStore::default_for("Tandry Labs", "Poly-Gorwick"); }
    fs::path root() const { return base_ / "home/.local/share/Tandry Labs/Poly-Gorwick/Presets"; }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    fs::path base_;

private:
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
    EXPECT_EQ(store().root(), base_ / "xdg/Tandry Labs/Poly-Gorwick/Presets");

    ::setenv("XDG_DATA_HOME", "relative/data", 1); // not absolute: ignored
    EXPECT_EQ(store().root(), root());

    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_FALSE(DirStore::default_for("Tandry Labs", "Poly-Gorwick").has_value());
    ::setenv("HOME", "", 1);
    EXPECT_FALSE(DirStore::default_for("Tandry Labs", "Poly-Gorwick").has_value());
}

TEST_F(PresetDir, WritesReadBackTrimmedAndReplaced) {
    auto s = store();
    contract::writes_read_back_trimmed_and_replaced(s);
}
TEST_F(PresetDir, RefusesBadNamesAndChangesNothing) {
    auto s = store();
    contract::refuses_bad_names_and_changes_nothing(s);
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
    fs::remove_all(root());
    contract::takes_the_lower_case_name_as_taken(s);
}
TEST_F(PresetDir, ListsInNameOrder) {
    auto s = store();
    contract::lists_in_name_order(s);
}

TEST_F(PresetDir, KeepsEachPresetAsItsOwnFileAcrossInstances) {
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
    EXPECT_EQ(store().read(at("Dir")), std::nullopt);
    EXPECT_EQ(error_of(store().remove(at("Dir"))), "no preset \"Dir\"");
}

TEST_F(PresetDir, NeverReachesOutsideThroughLinks) {
    const fs::path outside = base_ / "outside";
    put(outside / "secret.preset", "secret\n");
    ASSERT_TRUE(store().write(at("Lead"), "l\n").ok());
    fs::create_directory_symlink(outside, root() / "Out");
    fs::create_symlink(outside / "secret.preset", root() / "Leak.preset");
    const std::string out_message =
        (root() / "Out").string() + " is outside the preset folder " + root().string();

    auto s = store();
    EXPECT_EQ(s.tree(), (std::vector<warpline::Folder>{{std::nullopt, {"Lead"}}}));
    EXPECT_EQ(s.read(in("Out", "secret")), std::nullopt);
    EXPECT_EQ(s.read(at("Leak")), std::nullopt);
    EXPECT_EQ(error_of(s.write(in("Out", "planted"), "x\n")), out_message);
    EXPECT_EQ(error_of(s.remove(in("Out", "secret"))), out_message);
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

TEST_F(PresetDir, ARootBehindALinkIsUsedAsItsTarget) {
    const fs::path real = base_ / "real";
    fs::create_directories(real);
    fs::create_directories(root().parent_path());
    fs::create_directory_symlink(real, root());
    ASSERT_TRUE(store().write(in("Keys", "Pad"), "p\n").ok());
    EXPECT_EQ(slurp(real / "Keys/Pad.preset"), "p\n");
    EXPECT_EQ(store().read(in("Keys", "Pad")), "p\n");
}

TEST_F(PresetDir, AFailedWriteLeavesTheOldFile) {
    ASSERT_TRUE(store().write(at("Pad"), "old\n").ok());
    fs::create_directory(root() / ".Pad.preset.tmp"); // the temporary cannot be opened
    EXPECT_EQ(error_of(store().write(at("Pad"), "new\n")),
              (root() / "Pad.preset").string() + ": Is a directory");
    EXPECT_EQ(slurp(root() / "Pad.preset"), "old\n");

    put(root() / "Box.preset/inside", "x\n"); // the rename over it fails
    EXPECT_EQ(error_of(store().write(at("Box"), "new\n")),
              (root() / "Box.preset").string() + ": Is a directory");
    EXPECT_FALSE(fs::exists(root() / ".Box.preset.tmp"));
    EXPECT_EQ(slurp(root() / "Box.preset/inside"), "x\n");
}

TEST_F(PresetDir, AnUnusableRootFailsEveryOperationWithoutHarm) {
    put(base_ / "home/.local/share/Tandry Labs", "a file where a folder should be\n");
    auto s = store();
    const std::string message = root().string() + ": Not a directory";
    EXPECT_EQ(error_of(s.write(at("Pad"), "p\n")), message);
    EXPECT_EQ(s.add_folder("Keys").error(), message);
    EXPECT_EQ(s.create_folder().error(), message);
    EXPECT_EQ(s.read(at("Pad")), std::nullopt);
    EXPECT_EQ(s.tree(), (std::vector<warpline::Folder>{{std::nullopt, {}}}));
    EXPECT_EQ(s.problem(), std::nullopt);
}

TEST_F(PresetDir, MovesOnlyIntoExistingFolders) {
    auto s = store();
    ASSERT_TRUE(s.write(at("Pad"), "p\n").ok());
    put(root() / "Notes", "a file\n");
    EXPECT_EQ(error_of(s.move_to(at("Pad"), std::string("Nope"))), "no folder \"Nope\"");
    EXPECT_EQ(error_of(s.move_to(at("Pad"), std::string("Notes"))), "\"Notes\" is not a folder");
    EXPECT_EQ(error_of(s.remove_folder("Notes")), "\"Notes\" is not a folder");
    EXPECT_EQ(s.add_folder("Notes").error(), "a folder called \"Notes\" already exists");
    EXPECT_EQ(s.read(at("Pad")), "p\n");
}

TEST_F(PresetDir, NamesDifferingOnlyInCaseNeverReplaceEachOther) {
    auto s = store();
    ASSERT_TRUE(s.write(at("Pad"), "upper\n").ok());
    ASSERT_TRUE(s.write(at("pad"), "lower\n").ok());
    EXPECT_EQ(error_of(s.rename(at("Pad"), "pad")), "a preset called \"pad\" already exists");
    EXPECT_EQ(s.read(at("pad")), "lower\n");

    ASSERT_TRUE(s.write(in("Keys", "A"), "a\n").ok());
    ASSERT_TRUE(s.add_folder("keys").ok());
    EXPECT_EQ(error_of(s.rename_folder("Keys", "keys")), "a folder called \"keys\" already exists");
    EXPECT_EQ(s.read(in("Keys", "A")), "a\n");
}

TEST_F(PresetDir, TextThatIsNotUtf8ReadsAsNothing) {
    put(root() / "Broken.preset", "name = \xFF\xFE\n");
    EXPECT_EQ(store().read(at("Broken")), std::nullopt);
    EXPECT_TRUE(store().tree()[0].presets == std::vector<std::string>{"Broken"});
}

} // namespace
} // namespace warpline_host_native
