// What a host's plug-in scan costs: open the library, init the entry, read the factory and descriptor,
// deinit and close; and the same with one instance created and initialised, as validators do. A scan
// should stay well under 100 ms.

#include "tests/host/clap_test_host.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

namespace {

using namespace clap_test_host;

void full_scan(benchmark::State& state) {
    const std::string path = plugin_path();
    for (auto _ : state) {
        void* handle = ::dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW);
        if (!handle) {
            state.SkipWithError(::dlerror());
            return;
        }
        const auto* entry = static_cast<const clap_plugin_entry*>(::dlsym(handle, "clap_entry"));
        entry->init(path.c_str());
        const auto* factory =
            static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        benchmark::DoNotOptimize(
            factory->get_plugin_descriptor(factory, factory->get_plugin_count(factory) - 1));
        entry->deinit();
        ::dlclose(handle);
    }
}
BENCHMARK(full_scan)->Unit(benchmark::kMillisecond);

void scan_with_instance(benchmark::State& state) {
    const std::string path = plugin_path();
    Host host;
    for (auto _ : state) {
        auto lib = Library::open(path);
        if (!lib) {
            state.SkipWithError("cannot open the plug-in");
            return;
        }
        lib->init();
        {
            auto instance = Instance::create(*lib, host, "labs.tandry.warpline.gorwick");
            benchmark::DoNotOptimize(instance && instance->init());
        }
        lib->deinit();
    }
}
BENCHMARK(scan_with_instance)->Unit(benchmark::kMillisecond);

} // namespace
