// The library as a scanner sees it: opened, asked for its factory and descriptor, closed again.

#include "tests/conformance/harness.h"

#include <clap/ext/audio-ports.h>
#include <clap/plugin-features.h>
#include <cstring>
#include <dlfcn.h>
#include <set>
#include <string>

namespace conformance {
namespace {

// Opens the built plug-in and checks what its entry, factory and descriptor answer. The first test
// goes through bare dlopen and dlsym, while the others use the harness's Library and, where a
// plug-in is created, Instance. All of them keep the same order: init before the factory is asked
// for, an instance gone before the last matching deinit, and the library still loaded while a
// pointer from it is in use.
TEST(LibraryScan, OpensLocallyAndNowAndScansAgainAfterClosing) {
    for (int round = 0; round < 3; ++round) {
        // RTLD_NOW makes an unresolved symbol fail here rather than at some later call, and
        // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded after it.
        void* handle = ::dlopen(plugin_path().c_str(), RTLD_LOCAL | RTLD_NOW);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        const auto* entry = static_cast<const clap_plugin_entry*>(::dlsym(handle, "clap_entry"));
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(clap_version_is_compatible(entry->clap_version));
        ASSERT_TRUE(entry->init(plugin_path().c_str()));
        const auto* factory =
            static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE(factory, nullptr);
        ASSERT_EQ(factory->get_plugin_count(factory), 1u);
        const auto* desc = factory->get_plugin_descriptor(factory, 0);
        ASSERT_NE(desc, nullptr);
        EXPECT_STREQ(desc->id, PLUGIN_ID);
        // The factory and descriptor pointers lead into the library, so they are not touched again
        // once it is closed; the next round fetches its own.
        entry->deinit();
        EXPECT_EQ(::dlclose(handle), 0);
    }
}

TEST(LibraryScan, UnknownFactoriesAndIdsWithExtraCharactersGiveNull) {
    std::string error;
    auto lib = Library::open(plugin_path(), &error);
    ASSERT_NE(lib, nullptr) << error;
    ASSERT_TRUE(lib->init());
    const auto& entry = lib->entry();
    // Some ids have a character, a line break or a suffix too many and the last is one short, so a
    // comparison that trims, or that stops at the shorter string, would fail here.
    for (const char* id : {"clap.plugin-factory ", "clap.plugin-factory\n", "clap.plugin-factory.draft/0",
                           "clap.preset-discovery-factory/2 ", "clap.preset-discovery-factory/1",
                           "clap.plugin-invalidation-factory/1", "clap.plugin-state-converter-factory/1", "",
                           "clap.plugin-factor"})
        EXPECT_EQ(entry.get_factory(id), nullptr) << '"' << id << '"';
    EXPECT_EQ(entry.get_factory(nullptr), nullptr);

    Host host;
    const auto* factory = lib->factory();
    ASSERT_NE(factory, nullptr);
    const std::string id = PLUGIN_ID;
    for (const std::string& wrong :
         {id + " ", id + "x", id + "\t", id.substr(0, id.size() - 1), std::string()})
        EXPECT_EQ(factory->create_plugin(factory, host.clap(), wrong.c_str()), nullptr)
            << '"' << wrong << '"';
    EXPECT_EQ(factory->create_plugin(factory, host.clap(), nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, PLUGIN_ID), nullptr);
    // The factory holds one plug-in, so 1 is the first index past the end. UINT32_MAX would turn
    // into -1 in a signed index and slip past a check of the upper bound alone.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    EXPECT_EQ(factory->get_plugin_descriptor(factory, UINT32_MAX), nullptr);
    lib->deinit();
}

TEST(LibraryScan, InitAndDeinitAreCounted) {
    std::string error;
    auto lib = Library::open(plugin_path(), &error);
    ASSERT_NE(lib, nullptr) << error;
    Host host;
    // The second round shows that the surplus deinit left the count at zero. Had it gone to -1,
    // two inits would give 1, the first deinit would bring it to 0, and the descriptor would be
    // missing while one init is open.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(lib->init());
        ASSERT_TRUE(lib->init());
        lib->deinit();
        const auto* factory = lib->factory();
        ASSERT_NE(factory, nullptr);
        ASSERT_NE(factory->get_plugin_descriptor(factory, 0), nullptr) << "one init is still open";
        auto instance = Instance::create(*lib, host, PLUGIN_ID);
        ASSERT_NE(instance, nullptr);
        EXPECT_TRUE(instance->init());
        // The instance goes before the last deinit, while the library is still initialised.
        instance.reset();
        lib->deinit();
        EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), nullptr) << "the last deinit releases it";
        lib->deinit(); // one too many does nothing
    }
}

TEST(Descriptor, IsTheOneOnTheInstanceWithAnInstrumentCategoryAndNoDuplicateFeatures) {
    std::string error;
    auto lib = Library::open(plugin_path(), &error);
    ASSERT_NE(lib, nullptr) << error;
    ASSERT_TRUE(lib->init());
    const auto* factory = lib->factory();
    const clap_plugin_descriptor* desc = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(desc, nullptr);
    Host host;
    auto instance = Instance::create(*lib, host, PLUGIN_ID);
    ASSERT_NE(instance, nullptr);
    const clap_plugin_descriptor* own = instance->plugin()->desc;
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(own->clap_version));
    for (auto field : {&clap_plugin_descriptor::id, &clap_plugin_descriptor::name,
                       &clap_plugin_descriptor::vendor, &clap_plugin_descriptor::url,
                       &clap_plugin_descriptor::manual_url, &clap_plugin_descriptor::support_url,
                       &clap_plugin_descriptor::version, &clap_plugin_descriptor::description}) {
        // Both are checked for null first because EXPECT_STREQ takes two null pointers as equal.
        ASSERT_NE(desc->*field, nullptr);
        ASSERT_NE(own->*field, nullptr);
        EXPECT_STREQ(desc->*field, own->*field);
    }
    EXPECT_EQ(desc->clap_version.major, own->clap_version.major);
    EXPECT_EQ(desc->clap_version.minor, own->clap_version.minor);
    EXPECT_EQ(desc->clap_version.revision, own->clap_version.revision);
    // The entry speaks the version whose interfaces the plug-in implements, and says so as the descriptor
    // does.
    const clap_version_t entry = lib->entry().clap_version;
    EXPECT_EQ(entry.major, desc->clap_version.major);
    EXPECT_EQ(entry.minor, desc->clap_version.minor);
    EXPECT_EQ(entry.revision, desc->clap_version.revision);
    // A literal rather than the header's constant, so the expected version does not move with the
    // headers this test is built against.
    EXPECT_EQ(entry.minor, 2u);
    EXPECT_STREQ(own->id, PLUGIN_ID);
    EXPECT_STRNE(own->name, "");
    EXPECT_STRNE(own->vendor, "");
    EXPECT_STRNE(own->version, "");

    ASSERT_NE(desc->features, nullptr);
    ASSERT_NE(own->features, nullptr);
    std::set<std::string> seen;
    // Declared outside the loop because the index of the terminator is needed afterwards: the loop
    // shows that the instance's list is not shorter, the check behind it that it is not longer.
    std::size_t k = 0;
    for (; desc->features[k]; ++k) {
        ASSERT_NE(own->features[k], nullptr);
        EXPECT_STREQ(desc->features[k], own->features[k]);
        EXPECT_STRNE(desc->features[k], "");
        EXPECT_TRUE(seen.insert(desc->features[k]).second) << "duplicate feature " << desc->features[k];
    }
    EXPECT_EQ(own->features[k], nullptr);
    EXPECT_TRUE(seen.count(CLAP_PLUGIN_FEATURE_INSTRUMENT));
    for (const char* other :
         {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_NOTE_EFFECT, CLAP_PLUGIN_FEATURE_ANALYZER})
        EXPECT_FALSE(seen.count(other)) << "a second main category: " << other;
    instance.reset();
    lib->deinit();
}

} // namespace
} // namespace conformance
