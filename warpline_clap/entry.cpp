/*
 * Copies the instrument's texts into owned strings and points the C descriptor at them.
 */
#include "warpline_clap/entry.h"

namespace warpline_clap {

Descriptor::Descriptor(const PluginInfo& info)
    : id_(info.clap_id), name_(info.name), vendor_(info.vendor), version_(info.version) {
    for (auto f : info.features) features_.emplace_back(f);
    // Pointers are taken only after the last feature is in, since growing the vector would move
    // the strings.
    for (const auto& f : features_) feature_ptrs_.push_back(f.c_str());
    feature_ptrs_.push_back(nullptr);
    desc_.clap_version = DESCRIPTOR_CLAP_VERSION;
    desc_.id = id_.c_str();
    desc_.name = name_.c_str();
    desc_.vendor = vendor_.c_str();
    desc_.url = "";
    desc_.manual_url = "";
    desc_.support_url = "";
    desc_.version = version_.c_str();
    desc_.description = "";
    desc_.features = feature_ptrs_.data();
}

} // namespace warpline_clap
