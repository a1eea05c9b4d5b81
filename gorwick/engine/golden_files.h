#pragma once

// The stored references of the golden renders that guard the engine's sound through optimisation: where
// they live, and how a render compares with one. `POLYGORWICK_WRITE_GOLDEN` set makes `compare` store the
// render instead, for an intended sound change.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace gorwick_engine::golden {

struct Comparison {
    float worst{0.0f};   // largest difference from the reference
    std::size_t at{0};   // the sample where it lies
    float peak{0.0f};    // of the reference; a reference of silence would prove nothing
    bool finite{true};   // every sample of the render
    bool missing{false}; // no reference, or a short one
    bool written{false}; // stored as the new reference instead
};

inline std::string path(const std::string& name) {
    const char* root = std::getenv("POLYGORWICK_SOURCE_DIR");
    return std::string(root ? root : ".") + "/gorwick/engine/testdata/" + name + ".f32";
}

inline bool writing() {
    return std::getenv("POLYGORWICK_WRITE_GOLDEN") != nullptr;
}

inline Comparison compare(const std::vector<float>& got, const std::string& name) {
    Comparison c;
    if (writing()) {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(got.data()),
                   static_cast<std::streamsize>(got.size() * sizeof(float)));
        c.written = true;
        return c;
    }
    std::vector<float> want(got.size());
    std::ifstream in(path(name), std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(want.data()),
                 static_cast<std::streamsize>(want.size() * sizeof(float)))) {
        c.missing = true;
        return c;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        c.finite = c.finite && std::isfinite(got[i]);
        if (std::fabs(got[i] - want[i]) > c.worst) {
            c.worst = std::fabs(got[i] - want[i]);
            c.at = i;
        }
        c.peak = std::max(c.peak, std::fabs(want[i]));
    }
    return c;
}

} // namespace gorwick_engine::golden
