/*
 * Checks the library text format and its import and export against exact texts, error messages and
 * store trees. Most tests build a MemoryStore, run an export or a parse followed by an import, and
 * compare the whole outcome, so a change of wording, order or spacing shows up here. HalfReadable
 * stands in where a store must refuse reads or writes. The last test covers the answers PresetIo
 * gives when an implementation overrides nothing optional.
 */
#include "warpline/library.h"
#include "warpline/preset_store_contract.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace warpline::library {
namespace {

using store_contract::at;
using store_contract::in;

// Has to match the product and version in preset_text, or imports that pass it would refuse those
// presets.
const warpline_model::AppVersion APP{"Poly-Gorwick", "0.1.7"};

// `extra` goes in as whole lines before the parameter line, so it must end with a line feed. The
// result already ends with exactly one, which lets tests compare it unchanged after an import.
std::string preset_text(const std::string& name, const std::string& extra = "") {
    return "# warpline preset\nformat = 1\nproduct = Poly-Gorwick\nversion = 0.1.7\nname = " + name + "\n" +
           extra + "p1 = 0.5  # Scale\n";
}

// A failed parse is reported and yields an empty Library, so the calling test runs on instead of
// taking a value out of an error.
Library parsed(std::string_view text) {
    auto lib = parse_library(text);
    EXPECT_TRUE(lib.ok()) << lib.error();
    return lib.ok() ? std::move(lib.value()) : Library{};
}

TEST(LibraryParse, RefusesWhatIsNoVersionOneLibrary) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "not a preset library (its first line isn't \"# warpline preset library\")"},
        {"# warpline preset\nname = x\n",
         "not a preset library (its first line isn't \"# warpline preset library\")"},
        {"hello\n# warpline preset library\nlibrary = 1\n",
         "not a preset library (its first line isn't \"# warpline preset library\")"},
        {"# warpline preset library\nlibrary = 2\n",
         "line 2: preset library version \"2\" is not supported (this build reads version 1)"},
        {"# warpline preset library\nlibrary = -1\n",
         "line 2: preset library version \"-1\" is not supported (this build reads version 1)"},
        {"# warpline preset library\nlibrary = 1.0\n",
         "line 2: preset library version \"1.0\" is not supported (this build reads version 1)"},
        {"# warpline preset library\nlibrary = 99999999999999999999999999\n",
         "line 2: preset library version \"99999999999999999999999999\" is not supported (this build "
         "reads version 1)"},
        {"# warpline preset library\nproduct = X\n[Pad]\nname = Pad\n", "no `library = ...` line"},
        // A library line inside a preset's section is that preset's text.
        {"# warpline preset library\n[Pad]\nlibrary = 1\n", "no `library = ...` line"},
        {"# warpline preset library\nlibrary = 1\n\nhello\n",
         "line 4: expected `library = 1` or a `[folder/name]` section, found \"hello\""},
        {"# warpline preset library\nlibrary = 1\nname = x  # note\n",
         "line 3: expected `library = 1` or a `[folder/name]` section, found \"name = x  # note\""},
        {"\n  \n# warpline preset library\nlibrary = 1\n= 1\n",
         "line 5: expected `library = 1` or a `[folder/name]` section, found \"= 1\""},
    };
    for (const auto& c : cases) {
        auto lib = parse_library(c.text);
        // Ends the test at the first text that parses, since there would be no error to compare.
        ASSERT_FALSE(lib.ok()) << c.text;
        EXPECT_EQ(lib.error(), c.error) << c.text;
    }
}

TEST(LibraryParse, ReadsHeaderFoldersAndSections) {
    // Mixes CRLF and LF, puts blanks after a section line and leaves the final section without a
    // line feed. "[Empty/]" comes before the first preset and "[Keys/]" after one, so folder lines
    // are read in both positions.
    const auto lib = parsed("\n  # warpline preset library  \r\n"
                            "library = +1   # a comment\r\n"
                            "# just a comment\n"
                            "product = Poly-Gorwick\n"
                            "version = 0.1.7\n"
                            "\n"
                            "[Empty/]\n"
                            "[Lead]\t \r\n"
                            "\n"
                            "\n"
                            "name = Lead\r\n"
                            "  # kept as written\n"
                            "\n"
                            "p1 = 1\n"
                            "\n"
                            "\n"
                            "[Keys/Pad]\n"
                            "name = Pad\n"
                            "[Keys/]\n"
                            "[ [x] ]\n"
                            "[Keys/a/b]");
    EXPECT_EQ(lib.product, "Poly-Gorwick");
    EXPECT_EQ(lib.version, "0.1.7");
    EXPECT_EQ(lib.folders, (std::vector<std::string>{"Empty", "Keys"}));
    // Lead loses the two empty lines at each end but keeps the one in the middle and its indented
    // comment. The last two sections have no body and so get "\n". Names keep their spaces,
    // because the parser leaves trimming to the import.
    const std::vector<LibraryPreset> presets = {
        {at("Lead"), "name = Lead\n  # kept as written\n\np1 = 1\n"},
        {in("Keys", "Pad"), "name = Pad\n"},
        {at(" [x] "), "\n"},
        {in("Keys", "a/b"), "\n"},
    };
    EXPECT_EQ(lib.presets, presets);
    EXPECT_TRUE(is_library("# warpline preset library"));
    // The header must match character for character once trimmed, so the missing space after '#'
    // is enough to fail.
    EXPECT_FALSE(is_library("#warpline preset library\n"));
}

// Damages a valid library in 2000 ways and parses each one. Being refused is a fine outcome; what
// matters is that parsing and importing return at all.
TEST(LibraryParse, HostileBytesNeverCrash) {
    const std::string base =
        "# warpline preset library\nlibrary = 1\n[Keys/]\n[Keys/Pad]\n" + preset_text("Pad");
    // A fixed start value makes every run produce the same texts, so a failure can be repeated. It
    // must not be zero, because shifts and XORs would then yield zero for ever.
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
        s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text = base;
        for (int k = 0; k < 4; ++k) {
            // Mostly characters the parser gives a meaning to, so changes land on its decisions.
            // The brace list adds no terminator, so sizeof is exactly the number of entries.
            const char bytes[] = {'[', ']', '/', '\n', '\r', '#', '=', '\0', '\xff', '\xc3', ' '};
            text[next() % text.size()] = bytes[next() % sizeof bytes];
        }
        // Every third text is also cut to a random length, possibly zero, which can end it inside
        // a section line or the header.
        if (round % 3 == 0) text.resize(next() % text.size());
        MemoryStore store;
        if (auto lib = parse_library(text); lib.ok()) {
            const auto result = import_library(store, lib.value(), APP);
            // Holds for any input, as bring_in counts a rename only right after counting the
            // import.
            EXPECT_LE(result.renamed, result.imported);
        }
    }
}

TEST(LibraryExport, EmptyStoreGivesTheHeaderOnly) {
    MemoryStore store;
    const auto bare = export_library(store, std::nullopt);
    EXPECT_EQ(bare.text, "# warpline preset library\nlibrary = 1\n");
    EXPECT_EQ(bare.presets, 0u);
    // The same store with an app shows that the product block, with its leading blank line,
    // depends on that argument alone.
    const auto named = export_library(store, APP);
    EXPECT_EQ(named.text,
              "# warpline preset library\nlibrary = 1\n\nproduct = Poly-Gorwick\nversion = 0.1.7\n");
    EXPECT_EQ(named.presets, 0u);
}

TEST(LibraryExport, WritesTreeOrderAndEmptyFolders) {
    MemoryStore store;
    // The three texts end differently: blank lines, no line feed and a CRLF. All must come out
    // ending in one LF. "bass" is written before "Arp" to show that the output follows the tree's
    // order and not the order of writing.
    ASSERT_TRUE(store.write(at("bass"), "name = bass\n\n  \n").ok());
    ASSERT_TRUE(store.write(at("Arp"), "name = Arp").ok());
    ASSERT_TRUE(store.write(in("Keys", "Pad"), "name = Pad\r\n").ok());
    ASSERT_TRUE(store.add_folder("Drums").ok());
    const auto out = export_library(store, APP);
    EXPECT_EQ(out.text, "# warpline preset library\nlibrary = 1\n\nproduct = Poly-Gorwick\nversion = 0.1.7\n"
                        "\n[Arp]\nname = Arp\n"
                        "\n[bass]\nname = bass\n"
                        "\n[Drums/]\n"
                        "\n[Keys/Pad]\nname = Pad\n");
    // Drums has a line of its own but is no preset, so it isn't counted.
    EXPECT_EQ(out.presets, 3u);
}

// A store whose presets can be listed but not all read, as a folder of unreadable files is.
class HalfReadable final : public PresetStore {
public:
    // "Gone" is listed in both places and can't be read in either, which leaves "Lost" with no
    // readable preset at all.
    std::vector<Folder> tree() override { return {{std::nullopt, {"Gone", "Here"}}, {"Lost", {"Gone"}}}; }
    std::optional<std::string> read(const PresetPath& path) override {
        if (path == at("Here")) return "name = Here\n";
        return std::nullopt;
    }
    // Every change is refused with the same short reason, which the import test below expects to
    // find in its skipped items.
    warpline_model::Status write(const PresetPath&, std::string_view) override { return fail(); }
    warpline_model::Status remove(const PresetPath&) override { return fail(); }
    warpline_model::Result<std::string> add_folder(std::string_view) override {
        return warpline_model::Error{"no"};
    }
    warpline_model::Status rename_folder(std::string_view, std::string_view) override { return fail(); }
    warpline_model::Status remove_folder(std::string_view) override { return fail(); }

private:
    static warpline_model::Status fail() { return warpline_model::Error{"no"}; }
};

TEST(LibraryExport, LeavesOutUnreadablePresetsButKeepsTheirFolder) {
    HalfReadable store;
    const auto out = export_library(store, std::nullopt);
    // The unreadable top-level preset leaves no trace, while "Lost" is declared as if it were
    // empty. The top level has no name and so gets no folder line.
    EXPECT_EQ(out.text, "# warpline preset library\nlibrary = 1\n\n[Here]\nname = Here\n\n[Lost/]\n");
    EXPECT_EQ(out.presets, 1u);
}

TEST(LibraryImport, RoundTripsAStoreIntoAFreshOne) {
    MemoryStore source;
    // Two texts that could be misread: a '#' within a section line is part of the name, and a line
    // ending in ']' is no section unless it also starts with '['.
    ASSERT_TRUE(source.write(at("Lead #2"), preset_text("Lead #2", "comment = a [b]\n")).ok());
    ASSERT_TRUE(source.write(in("Keys", "Pad"), preset_text("Pad")).ok());
    // The store keeps "Pad" and "pad" apart, but the import compares names ignoring case, so the
    // second arrives as "pad 2".
    ASSERT_TRUE(source.write(in("Keys", "pad"), preset_text("pad")).ok());
    ASSERT_TRUE(source.add_folder("Empty").ok());
    const auto exported = export_library(source, APP);

    MemoryStore target;
    const auto result = import_library(target, parsed(exported.text), APP);
    EXPECT_EQ(result.imported, 3u);
    EXPECT_EQ(result.renamed, 1u); // "pad" meets "Pad" in the same folder
    EXPECT_TRUE(result.skipped.empty());
    EXPECT_EQ(target.tree(),
              (std::vector<Folder>{{std::nullopt, {"Lead #2"}}, {"Empty", {}}, {"Keys", {"Pad", "pad 2"}}}));
    EXPECT_EQ(target.read(at("Lead #2")), source.read(at("Lead #2")));
    // The renamed preset's text is still the source's, with the old name inside it.
    EXPECT_EQ(target.read(in("Keys", "pad 2")), source.read(in("Keys", "pad")));
}

TEST(LibraryImport, RenamesClashesAndFindsFoldersIgnoringCase) {
    MemoryStore store;
    ASSERT_TRUE(store.write(in("keys", "pad"), "old\n").ok());
    ASSERT_TRUE(store.write(in("keys", "Pad 2"), "old 2\n").ok());
    ASSERT_TRUE(store.write(in("keys", "PAD 4"), "old 4\n").ok());
    ASSERT_TRUE(store.write(at("Bass"), "old bass\n").ok());
    // In "keys" the numbers 2 and 4 are taken. The first Pad becomes "Pad 3"; the second skips 4
    // and becomes "Pad 5"; the third becomes "Pad 6". The library's own "Pad 5" then finds its
    // name gone and becomes "Pad 5 2", and the last Pad gets 7. "KEYS" and "Keys" both lead to the
    // existing "keys", and the spaces in "[ Keys / Pad ]" don't make a new folder.
    const auto lib = parsed("# warpline preset library\nlibrary = 1\n[KEYS/]\n[Keys/]\n[Strings/]\n"
                            "[Keys/Pad]\n" +
                            preset_text("Pad") + "[ Keys / Pad ]\n" + preset_text("Pad") + "[keys/Pad]\n" +
                            preset_text("Pad") + "[keys/Pad 5]\n" + preset_text("Pad 5") + "[keys/Pad]\n" +
                            preset_text("Pad") + "[bass]\n" + preset_text("bass"));
    const auto result = import_library(store, lib, APP);
    EXPECT_EQ(result.imported, 6u);
    EXPECT_EQ(result.renamed, 6u);
    EXPECT_TRUE(result.skipped.empty()) << result.summary();
    EXPECT_EQ(store.tree(),
              (std::vector<Folder>{
                  {std::nullopt, {"Bass", "bass 2"}},
                  {"keys", {"pad", "Pad 2", "Pad 3", "PAD 4", "Pad 5", "Pad 5 2", "Pad 6", "Pad 7"}},
                  {"Strings", {}}}));
    EXPECT_EQ(store.read(in("keys", "pad")), "old\n");
    EXPECT_EQ(store.read(in("keys", "PAD 4")), "old 4\n");
    EXPECT_EQ(store.read(in("keys", "Pad 3")), preset_text("Pad"));
    // This name went to a renamed Pad, so its text is Pad's; the preset that was called "Pad 5" is
    // checked on the next line.
    EXPECT_EQ(store.read(in("keys", "Pad 5")), preset_text("Pad"));
    EXPECT_EQ(store.read(in("keys", "Pad 5 2")), preset_text("Pad 5"));
    EXPECT_EQ(result.summary(), "Imported 6 presets (6 renamed)");
}

TEST(LibraryImport, SkipsWhatCannotComeInAndBringsTheRest) {
    MemoryStore store;
    ASSERT_TRUE(store.write(at("Keep"), "keep\n").ok());
    // Each refused item fails for a different reason, and good presets stand last, so they arrive
    // only if the import carries on after the refusals.
    const auto lib = parsed(
        "# warpline preset library\nlibrary = 1\n"
        "[uncategorised/]\n[.hidden/]\n"
        "[   ]\n" +
        preset_text("blank") + "[../evil]\n" + preset_text("evil") + "[x:y]\n" + preset_text("x") +
        "[Broken]\nnot a line\n" + "[Alien]\n# warpline preset\nproduct = Other Synth\nname = Alien\n" +
        "[Future]\n# warpline preset\nproduct = Poly-Gorwick\nversion = 0.2.0\nname = F\n" + "[Root/Pad]\n" +
        preset_text("Pad") + "[Good/One]\n" + preset_text("One"));
    const auto result = import_library(store, lib, APP);
    const std::vector<std::string> skipped = {
        "folder \u201cuncategorised\u201d: \"uncategorised\" is the root's name; choose another",
        "folder \u201c.hidden\u201d: \".hidden\" can't be a folder name (no / \\ : or leading dot)",
        "\u201c   \u201d: a preset needs a name",
        "\u201c../evil\u201d: \"..\" can't be a folder name (no / \\ : or leading dot)",
        "\u201cx:y\u201d: \"x:y\" can't be a preset name (no / \\ : or leading dot)",
        "\u201cBroken\u201d: line 1: expected `key = value`, found \"not a line\"",
        "\u201cAlien\u201d: it is a Other Synth preset, not Poly-Gorwick",
        "\u201cFuture\u201d: it was made by Poly-Gorwick 0.2.0; this is 0.1.7, which reads 0.1.x",
    };
    EXPECT_EQ(result.skipped, skipped);
    EXPECT_EQ(result.imported, 2u);
    // Neither refused presets nor refused folders have left anything in the tree.
    EXPECT_EQ(store.tree(),
              (std::vector<Folder>{{std::nullopt, {"Keep"}}, {"Good", {"One"}}, {"Root", {"Pad"}}}));
    EXPECT_EQ(store.read(at("Keep")), "keep\n");

    // Without a running product to answer to, presets of any product and version are taken.
    MemoryStore any;
    const auto open = import_library(any, lib, std::nullopt);
    // Root/Pad and Good/One as before, plus Alien and Future, which had failed on product and
    // version alone. The other refusals don't depend on the app.
    EXPECT_EQ(open.imported, 4u);
    EXPECT_TRUE(any.exists(at("Alien")));
}

TEST(LibraryImport, StoreRefusalsBecomeSkippedItems) {
    HalfReadable store;
    // "[Lost/]" matches a folder the store already lists, so nothing is asked of the store and
    // nothing is skipped.
    const auto lib = parsed("# warpline preset library\nlibrary = 1\n[Lost/]\n[New/]\n[Here]\n" +
                            preset_text("Here") + "[New/X]\n" + preset_text("X"));
    const auto result = import_library(store, lib, APP);
    EXPECT_EQ(result.imported, 0u);
    // "Here" is taken, so the import tries "Here 2", yet the skipped item names the preset as the
    // library does. "New" appears twice because a failed folder isn't remembered: the preset in it
    // asks the store again.
    EXPECT_EQ(result.skipped, (std::vector<std::string>{"folder \u201cNew\u201d: no", "\u201cHere\u201d: no",
                                                        "\u201cNew/X\u201d: no"}));
}

TEST(LibraryImport, SummaryTexts) {
    struct Case {
        LibraryImport result;
        std::string text;
    };
    // The values fill imported, renamed and skipped by position, so reordering those fields would
    // change what these cases mean.
    const std::vector<Case> cases = {
        {{0, 0, {}}, "Imported 0 presets"},
        {{1, 0, {}}, "Imported 1 preset"},
        {{3, 0, {}}, "Imported 3 presets"},
        {{1, 1, {}}, "Imported 1 preset (1 renamed)"},
        {{12, 2, {"\u201cKeys/ \u201d: a preset needs a name"}},
         "Imported 12 presets (2 renamed, 1 skipped: \u201cKeys/ \u201d: a preset needs a name)"},
        {{0, 0, {"a", "b"}}, "Imported 0 presets (2 skipped: a, b)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result.summary(), c.text);
}

TEST(PresetIoDefaults, NoDropsAndNoSharing) {
    // Overrides just the pure virtual methods, so the calls below reach the base class's own
    // answers.
    struct Quiet final : PresetIo {
        void export_file(std::string_view, std::string_view) override {}
        void import_file() override {}
        std::optional<preset_io::Event> take_event() override { return std::nullopt; }
    } io;
    EXPECT_FALSE(io.import_dropped(warpline_core::raw::DropText{"x", 0, 0}));
    EXPECT_FALSE(io.can_share());
    const auto shared = io.share("Pad", "text");
    ASSERT_FALSE(shared.ok());
    EXPECT_EQ(shared.error(), "sharing isn't available here");
}

} // namespace
} // namespace warpline::library
