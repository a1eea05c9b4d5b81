/*
 * Checks how a store trims and refuses names, replaces, moves and removes presets, and orders its
 * listing. Each function takes one store and drives it through the PresetStore interface, so the
 * same checks serve any implementation. Start each with an empty store: whole listings are
 * compared, and the default folder names have to be free. A failed ASSERT leaves only the function
 * it is in, and the calling test goes on.
 */
#pragma once

// Behaviour every PresetStore shares, checked against each implementation by its own tests.
// Header-only and test-only: it needs GoogleTest.

#include "warpline/presets.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace warpline {

// GoogleTest finds this by the argument's namespace, so it has to stay in the one that declares
// Folder. A folder prints as "Keys" { "Pad" } and the root as (top) { "Lead" }.
inline void PrintTo(const Folder& f, std::ostream* os) {
    *os << (f.name ? "\"" + *f.name + "\"" : std::string("(top)")) << " {";
    for (const auto& p : f.presets) *os << " \"" << p << "\"";
    *os << " }";
}

} // namespace warpline

namespace warpline::store_contract {

// Passes the name on untrimmed, so a test can check what the store itself does with outer spaces.
inline PresetPath at(std::string name) {
    return PresetPath{std::nullopt, std::move(name)};
}
inline PresetPath in(std::string folder, std::string name) {
    return PresetPath{std::move(folder), std::move(name)};
}

// Turns a success into "(ok)", so an operation that should have failed shows up as a plain
// mismatch of texts, and error() is not asked of a success.
inline std::string error_of(const warpline_model::Status& s) {
    return s.ok() ? "(ok)" : s.error();
}

inline void writes_read_back_trimmed_and_replaced(PresetStore& store) {
    ASSERT_TRUE(store.write(at("  Bass 1 "), "one\n").ok());
    ASSERT_TRUE(store.write(in(" Keys ", "Pad"), "pad\n").ok()); // a missing folder is made
    EXPECT_EQ(store.read(at("Bass 1")), "one\n");
    // Outer spaces are dropped when reading as well as when writing, so both spellings reach the
    // same preset.
    EXPECT_EQ(store.read(at(" Bass 1")), "one\n");
    EXPECT_EQ(store.read(in("Keys", "Pad")), "pad\n");
    EXPECT_TRUE(store.exists(in("Keys", "Pad")));
    EXPECT_FALSE(store.exists(at("Pad")));
    // A name that could not be written reads as absent, and the part after the slash is not looked
    // up on its own.
    EXPECT_EQ(store.read(at("../Bass 1")), std::nullopt);

    ASSERT_TRUE(store.write(at("Bass 1"), "two\n").ok());
    EXPECT_EQ(store.read(at("Bass 1")), "two\n");
    EXPECT_EQ(store.tree(), (std::vector<Folder>{{std::nullopt, {"Bass 1"}}, {"Keys", {"Pad"}}}));
}

inline void refuses_bad_names_and_changes_nothing(PresetStore& store) {
    ASSERT_TRUE(store.write(at("Keep"), "k\n").ok());
    const auto before = store.tree();
    struct Case {
        PresetPath path;
        std::string message;
    };
    // Names are trimmed before they are judged and the message quotes the trimmed form, as with "
    // .hidden". A tab inside a name is refused as a control character, while a name of nothing but
    // blanks counts as empty. The bytes C2 85 are the UTF-8 form of a control character above the
    // ASCII range.
    const std::vector<Case> cases = {
        {at("a/b"), "\"a/b\" can't be a preset name (no / \\ : or leading dot)"},
        {at("a:b"), "\"a:b\" can't be a preset name (no / \\ : or leading dot)"},
        {at("a\\b"), "\"a\\b\" can't be a preset name (no / \\ : or leading dot)"},
        {at(" .hidden"), "\".hidden\" can't be a preset name (no / \\ : or leading dot)"},
        {at(".."), "\"..\" can't be a preset name (no / \\ : or leading dot)"},
        {at("/etc/passwd"), "\"/etc/passwd\" can't be a preset name (no / \\ : or leading dot)"},
        {at("tab\there"), "\"tab\there\" can't be a preset name (no / \\ : or leading dot)"},
        {at("c1\xC2\x85x"), "\"c1\xC2\x85x\" can't be a preset name (no / \\ : or leading dot)"},
        {at(""), "a preset needs a name"},
        {at(" \t "), "a preset needs a name"},
        {in("..", "x"), "\"..\" can't be a folder name (no / \\ : or leading dot)"},
        {in("a/b", "x"), "\"a/b\" can't be a folder name (no / \\ : or leading dot)"},
        {in("  ", "x"), "a folder needs a name"},
        {in("uncategorised", "x"), "\"uncategorised\" is the root's name; choose another"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(store.write(c.path, "x\n")), c.message) << c.path.display();
        EXPECT_EQ(store.read(c.path), std::nullopt) << c.path.display();
    }
    // The root's name is reserved whatever its case, and the message repeats the spelling that was
    // given.
    EXPECT_EQ(store.add_folder(" UNCATEGORISED ").error(),
              "\"UNCATEGORISED\" is the root's name; choose another");
    EXPECT_EQ(store.add_folder("../up").error(),
              "\"../up\" can't be a folder name (no / \\ : or leading dot)");
    EXPECT_EQ(error_of(store.rename(at("Keep"), "a/b")),
              "\"a/b\" can't be a preset name (no / \\ : or leading dot)");
    EXPECT_EQ(error_of(store.move_to(at("Keep"), std::string(".."))),
              "\"..\" can't be a folder name (no / \\ : or leading dot)");
    EXPECT_EQ(error_of(store.remove_folder("..")),
              "\"..\" can't be a folder name (no / \\ : or leading dot)");
    // The existing folder's name is checked too, not just the new one, so a bad path is refused
    // before any lookup.
    EXPECT_EQ(error_of(store.rename_folder("..", "x")),
              "\"..\" can't be a folder name (no / \\ : or leading dot)");
    // Covers all the refusals above at once: none of them may leave a preset or an empty folder
    // behind.
    EXPECT_EQ(store.tree(), before);
}

inline void removes_presets_and_folders(PresetStore& store) {
    ASSERT_TRUE(store.write(at("Lead"), "l\n").ok());
    ASSERT_TRUE(store.write(in("Keys", "Pad"), "p\n").ok());
    ASSERT_TRUE(store.write(in("Keys", "Organ"), "o\n").ok());

    EXPECT_EQ(error_of(store.remove(in("Keys", "Nope"))), "no preset \"Keys/Nope\"");
    EXPECT_EQ(error_of(store.remove(at("Nope"))), "no preset \"Nope\"");
    ASSERT_TRUE(store.remove(at("Lead")).ok());
    EXPECT_FALSE(store.exists(at("Lead")));

    EXPECT_EQ(error_of(store.remove_folder("Bass")), "no folder \"Bass\"");
    // The folder still holds two presets; removing it takes them along.
    ASSERT_TRUE(store.remove_folder("Keys").ok());
    EXPECT_FALSE(store.exists(in("Keys", "Pad")));
    // The root is listed first even when it is empty, so a listing has at least one entry.
    EXPECT_EQ(store.tree(), (std::vector<Folder>{{std::nullopt, {}}}));
}

inline void manages_folders(PresetStore& store) {
    auto added = store.add_folder("  Keys ");
    ASSERT_TRUE(added.ok()) << added.error();
    // The caller gets the name as stored, "Keys", which may differ from what was typed.
    EXPECT_EQ(added.value(), "Keys");
    EXPECT_EQ(store.add_folder("Keys").error(), "a folder called \"Keys\" already exists");
    ASSERT_TRUE(store.write(in("Keys", "Pad"), "p\n").ok());

    // Where file names ignore case, "keys" already seems to exist here. The clash check must not
    // mistake the folder for another one.
    ASSERT_TRUE(store.rename_folder("Keys", "keys").ok()); // a change of case alone
    EXPECT_EQ(store.read(in("keys", "Pad")), "p\n");
    ASSERT_TRUE(store.add_folder("Bass").ok());
    EXPECT_EQ(error_of(store.rename_folder("keys", "Bass")), "a folder called \"Bass\" already exists");
    EXPECT_EQ(error_of(store.rename_folder("Strings", "Str")), "no folder \"Strings\"");
    EXPECT_EQ(error_of(store.rename_folder("keys", "Uncategorised")),
              "\"Uncategorised\" is the root's name; choose another");
    // The new name is trimmed, and the preset inside moves with the folder, as the listing below
    // shows.
    ASSERT_TRUE(store.rename_folder("keys", " Synth Keys ").ok());
    EXPECT_EQ(store.tree(), (std::vector<Folder>{{std::nullopt, {}}, {"Bass", {}}, {"Synth Keys", {"Pad"}}}));
}

inline void renames_and_moves_presets(PresetStore& store) {
    ASSERT_TRUE(store.write(at("Pad"), "pad\n").ok());
    ASSERT_TRUE(store.write(at("Lead"), "lead\n").ok());
    ASSERT_TRUE(store.add_folder("Keys").ok());

    ASSERT_TRUE(store.rename(at("Pad"), "pad").ok()); // a change of case alone
    EXPECT_EQ(store.read(at("pad")), "pad\n");
    EXPECT_EQ(error_of(store.rename(at("pad"), "Lead")), "a preset called \"Lead\" already exists");
    // The refused rename leaves the preset under its old name with its text intact.
    EXPECT_EQ(store.read(at("pad")), "pad\n");
    EXPECT_EQ(error_of(store.rename(at("Gone"), "New")), "no preset \"Gone\"");
    // Trimming makes the new name equal to the old one. That is a success, not a clash of the
    // preset with itself.
    EXPECT_TRUE(store.rename(at("Lead"), " Lead ").ok()); // the same path: nothing to do
    EXPECT_EQ(store.read(at("Lead")), "lead\n");

    ASSERT_TRUE(store.move_to(at("pad"), std::string("Keys")).ok());
    EXPECT_EQ(store.read(in("Keys", "pad")), "pad\n");
    EXPECT_FALSE(store.exists(at("pad")));
    ASSERT_TRUE(store.write(at("pad"), "other\n").ok());
    // A move must not replace a preset of the same name at the target. Once that one is removed,
    // the same move succeeds.
    EXPECT_EQ(error_of(store.move_to(in("Keys", "pad"), std::nullopt)),
              "a preset called \"pad\" already exists");
    ASSERT_TRUE(store.remove(at("pad")).ok());
    ASSERT_TRUE(store.move_to(in("Keys", "pad"), std::nullopt).ok());
    // Keys stays in the listing after its last preset has left, so folders exist apart from their
    // contents.
    EXPECT_EQ(store.tree(), (std::vector<Folder>{{std::nullopt, {"Lead", "pad"}}, {"Keys", {}}}));
}

inline void creates_free_default_folder_names(PresetStore& store) {
    EXPECT_EQ(store.create_folder().value(), "New Folder");
    EXPECT_EQ(store.create_folder().value(), "New Folder 2");
    EXPECT_EQ(store.create_folder().value(), "New Folder 3");
    // Frees a number in the middle. The next folder takes the lowest free one, 2, rather than
    // counting on to 4.
    ASSERT_TRUE(store.remove_folder("New Folder 2").ok());
    EXPECT_EQ(store.create_folder().value(), "New Folder 2");
}

// An existing "new folder" blocks "New Folder", so the search for a free default name ignores case
// and goes on to 2.
inline void takes_the_lower_case_name_as_taken(PresetStore& store) {
    ASSERT_TRUE(store.add_folder("new folder").ok());
    EXPECT_EQ(store.create_folder().value(), "New Folder 2");
}

// Order ignores case, which puts Banana after apple. Names that differ in case alone fall back to
// a plain comparison, so Bass precedes bass although it was written later. The store has to be
// able to hold both spellings side by side.
inline void lists_in_name_order(PresetStore& store) {
    for (const char* name : {"cherry", "Banana", "bass", "apple", "Bass"})
        ASSERT_TRUE(store.write(at(name), "x\n").ok());
    for (const char* folder : {"zeta", "Alpha", "beta"}) ASSERT_TRUE(store.add_folder(folder).ok());
    EXPECT_EQ(store.tree(),
              (std::vector<Folder>{{std::nullopt, {"apple", "Banana", "Bass", "bass", "cherry"}},
                                   {"Alpha", {}},
                                   {"beta", {}},
                                   {"zeta", {}}}));
}

} // namespace warpline::store_contract
