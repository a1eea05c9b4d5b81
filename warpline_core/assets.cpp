/*
 * Looks pictures up by their full byte content, so equal bytes at different addresses share one
 * entry, and keeps a separate store per thread, so no locking is needed.
 */
#include "warpline_core/assets.h"

namespace warpline_core::assets {
namespace {
std::string_view key_of(Bytes b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
} // namespace

// The span points into the stored vector; replacing the same picture again can free those bytes.
std::optional<Bytes> Store::replacement(Bytes embedded) const {
    if (replacements_.empty()) return std::nullopt;
    const auto it = replacements_.find(key_of(embedded));
    if (it == replacements_.end()) return std::nullopt;
    return Bytes{*it->second};
}

void Store::want(Bytes embedded) {
    const std::string_view key = key_of(embedded);
    if (wanted_keys_.find(key) != wanted_keys_.end()) return;
    wanted_keys_.emplace(key);
    wanted_.emplace_back(key);
}

void Store::replace(Bytes embedded, std::vector<std::uint8_t> png) {
    replacements_[std::string(key_of(embedded))] =
        std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
    ++generation_;
}

Store& store() {
    thread_local Store s;
    return s;
}

} // namespace warpline_core::assets
