#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace warpline_core::assets {

using Bytes = std::span<const std::uint8_t>;

// Replacement pictures for overridable embedded ones, keyed by the content of the PNG they replace.
// Nothing in the product adds replacements yet; rasters still consult the store so that one takes effect
// as soon as it is there.
class Store {
public:
    std::optional<Bytes> replacement(Bytes embedded) const;
    // Records that the picture is needed, once per picture.
    void want(Bytes embedded);
    const std::vector<std::string>& wanted() const { return wanted_; }
    // Adds or swaps a replacement; every raster that used the store goes stale.
    void replace(Bytes embedded, std::vector<std::uint8_t> png);
    std::uint64_t generation() const { return generation_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Map = std::unordered_map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>, Hash,
                                   std::equal_to<>>;
    Map replacements_;
    std::unordered_set<std::string, Hash, std::equal_to<>> wanted_keys_;
    std::vector<std::string> wanted_;
    std::uint64_t generation_{0};
};

// The calling thread's store.
Store& store();

} // namespace warpline_core::assets
