// Any bytes loaded as the built plug-in's saved state, through its C ABI: the load fails or succeeds,
// never crashes, and whatever it took in saves again and loads back.

#include "tests/host/clap_test_host.h"

#include <clap/ext/state.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace clap_test_host;

struct Loaded {
    Loaded() {
        std::string error;
        lib = Library::open(plugin_path(), &error);
        if (!lib || !lib->init()) {
            std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
            std::abort();
        }
        instance = Instance::create(*lib, host, "labs.tandry.warpline.gorwick");
        if (!instance || !instance->init()) std::abort();
        state = instance->extension<clap_plugin_state>(CLAP_EXT_STATE);
        context = instance->extension<clap_plugin_state_context>(CLAP_EXT_STATE_CONTEXT);
        if (!state || !context) std::abort();
    }
    std::unique_ptr<Library> lib;
    Host host;
    std::unique_ptr<Instance> instance;
    const clap_plugin_state* state{nullptr};
    const clap_plugin_state_context* context{nullptr};
};

// Never closed: unloading at exit would take the tables of libraries the plug-in loads with it, and the
// leak checker would report them.
Loaded& loaded() {
    static Loaded& once = *new Loaded;
    return once;
}

} // namespace

// Loaded before fuzzing starts, so that libFuzzer counts the plug-in's coverage too.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Loaded& loaded = ::loaded();
    const clap_plugin* p = loaded.instance->plugin();
    InStream in(std::vector<std::uint8_t>(data, data + size), 1 + size % 61);
    if (!loaded.state->load(p, in.clap())) return 0;
    OutStream out;
    if (!loaded.state->save(p, out.clap())) __builtin_trap();
    InStream back(out.bytes);
    if (!loaded.state->load(p, back.clap())) __builtin_trap();
    // What a preset save keeps loads back through every path too.
    OutStream preset;
    if (!loaded.context->save(p, preset.clap(), CLAP_STATE_CONTEXT_FOR_PRESET)) __builtin_trap();
    InStream again(preset.bytes);
    if (!loaded.context->load(p, again.clap(), 1 + size % 3)) __builtin_trap();
    return 0;
}
