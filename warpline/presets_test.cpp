/*
 * Tests the name rules, sorting, import file detection and UTF-8 checking directly with tables of
 * inputs, and runs MemoryStore through the shared store_contract checks. A fresh store is made for
 * each contract function, so none depends on what another left behind. The last tests cover
 * folders that differ only in case and two SharedStore handles on one store.
 */
#include "warpline/preset_store_contract.h"
#include "warpline/presets.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace warpline {
namespace {

namespace contract = store_contract;

TEST(PresetNames, AreTrimmedAndCheckedByKind) {
    struct Case {
        std::string text;
        std::string preset;
        std::string folder;
    };
    // The `preset` and `folder` columns hold either the trimmed name or the error message,
    // whichever that kind of name should produce.
    const Case cases[] = {
        {"  Bass 1 ", "Bass 1", "Bass 1"},
        {"\xE2\x80\x83Wide\xC2\xA0", "Wide", "Wide"}, // em space and no-break space are white space too
        {"Lead #2", "Lead #2", "Lead #2"},
        {"Étude", "Étude", "Étude"},
        {"", "a preset needs a name", "a folder needs a name"},
        {"a:b", "\"a:b\" can't be a preset name (no / \\ : or leading dot)",
         "\"a:b\" can't be a folder name (no / \\ : or leading dot)"},
        {"del\x7F", "\"del\x7F\" can't be a preset name (no / \\ : or leading dot)",
         "\"del\x7F\" can't be a folder name (no / \\ : or leading dot)"},
        {"Uncategorised", "Uncategorised", "\"Uncategorised\" is the root's name; choose another"},
        {"uNCATEGORISED", "uNCATEGORISED", "\"uNCATEGORISED\" is the root's name; choose another"},
    };
    for (const auto& c : cases) {
        auto p = valid_name(c.text);
        auto f = valid_folder_name(c.text);
        // Merging value and error into one string lets a single comparison catch both a wrong
        // outcome and a wrong message.
        EXPECT_EQ(p.ok() ? p.value() : p.error(), c.preset) << c.text;
        EXPECT_EQ(f.ok() ? f.value() : f.error(), c.folder) << c.text;
    }
    EXPECT_EQ(valid_path({" x ", " y "}).value(), (PresetPath{"x", "y"}));
    // Both parts are bad, so getting the folder's message shows that the folder is checked first.
    EXPECT_EQ(valid_path({".x", "/y"}).error(), "\".x\" can't be a folder name (no / \\ : or leading dot)");
}

TEST(PresetNames, DisplayWithAndWithoutFolder) {
    EXPECT_EQ((PresetPath{"Keys", "Pad"}).display(), "Keys/Pad");
    EXPECT_EQ((PresetPath{std::nullopt, "Pad"}).display(), "Pad");
}

// "éa" precedes "Éclair" because both start with the same lower-cased letter and 'a' sorts before
// 'c'. The accented names come last since their first UTF-8 byte, C3, is above every ASCII letter.
TEST(SortNames, IgnoresCaseThenKeepsByteOrder) {
    std::vector<std::string> names{"cherry", "bass", "Banana", "apple", "Bass", "Éclair", "éa", "b"};
    sort_names(names);
    EXPECT_EQ(names,
              (std::vector<std::string>{"apple", "b", "Banana", "Bass", "bass", "cherry", "éa", "Éclair"}));
}

TEST(ImportFiles, NeedTheDottedExtension) {
    struct Case {
        const char* name;
        bool import;
    };
    // "preset" and "presetbank" fail for want of the dot, and "x.preset.txt" because the extension
    // must be at the very end.
    for (const Case c :
         {Case{"Set.PRESETBANK", true}, Case{"x.preset", true}, Case{"x.Preset", true}, Case{"preset", false},
          Case{"presetbank", false}, Case{"x.presets", false}, Case{"x.preset.txt", false}}) {
        EXPECT_EQ(is_import_file(c.name), c.import) << c.name;
    }
}

TEST(Utf8, ValidatesEncodings) {
    // EF BF BD is U+FFFD properly written out, which must not be mistaken for the decoder's mark
    // for malformed bytes.
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xEF\xBF\xBD \xF0\x9F\x8E\xB9"));
    // In order: a byte that can't lead, a truncated sequence, an overlong slash, a surrogate, and
    // a continuation byte with no lead.
    for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(MemoryStore, WritesReadBackTrimmedAndReplaced) {
    MemoryStore s;
    contract::writes_read_back_trimmed_and_replaced(s);
}
TEST(MemoryStore, RefusesBadNamesAndChangesNothing) {
    MemoryStore s;
    contract::refuses_bad_names_and_changes_nothing(s);
}
TEST(MemoryStore, RemovesPresetsAndFolders) {
    MemoryStore s;
    contract::removes_presets_and_folders(s);
}
TEST(MemoryStore, ManagesFolders) {
    MemoryStore s;
    contract::manages_folders(s);
}
TEST(MemoryStore, RenamesAndMovesPresets) {
    MemoryStore s;
    contract::renames_and_moves_presets(s);
}
TEST(MemoryStore, CreatesFreeDefaultFolderNames) {
    MemoryStore s;
    contract::creates_free_default_folder_names(s);
    // A second store keeps folders made by the first check from affecting which default names are
    // free.
    MemoryStore t;
    contract::takes_the_lower_case_name_as_taken(t);
}
TEST(MemoryStore, ListsInNameOrder) {
    MemoryStore s;
    contract::lists_in_name_order(s);
}

TEST(MemoryStore, NeverMergesIntoAFolderThatDiffersOnlyInCase) {
    MemoryStore s;
    ASSERT_TRUE(s.write({"Keys", "A"}, "a\n").ok());
    // Folder lookup is exact, so this write creates a second folder beside "Keys".
    ASSERT_TRUE(s.write({"keys", "B"}, "b\n").ok());
    EXPECT_EQ(s.rename_folder("Keys", "keys").error(), "a folder called \"keys\" already exists");
    // The refused rename must leave the preset readable under its old folder.
    EXPECT_EQ(s.read({"Keys", "A"}), "a\n");
}

TEST(SharedStore, SharesOneStoreBetweenHandles) {
    auto a = SharedStore::of(MemoryStore{});
    // Copying the handle copies the shared pointer, so both handles act on the same MemoryStore.
    SharedStore b = a;
    ASSERT_TRUE(a.write({std::nullopt, "Pad"}, "p\n").ok());
    EXPECT_EQ(b.read({std::nullopt, "Pad"}), "p\n");
    ASSERT_TRUE(b.rename({std::nullopt, "Pad"}, "Pad 2").ok());
    EXPECT_TRUE(a.exists({std::nullopt, "Pad 2"}));
    EXPECT_EQ(a.create_folder().value(), "New Folder");
    // The top level counts as one element beside the new folder.
    EXPECT_EQ(b.tree().size(), 2u);
    EXPECT_EQ(a.problem(), std::nullopt);
}

} // namespace
} // namespace warpline
