#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tandry_dsp {

// Keys held down in press order, most recent last. When the last key is released it stays readable in
// the first slot so a mono voice can keep the pitch of the key it was playing.
struct HeldKeys {
    static constexpr std::size_t CAPACITY = 16;

    std::array<std::uint8_t, CAPACITY> keys{};
    std::uint8_t count{0};

    // Returns whether other keys were held before this one.
    bool down(std::uint8_t key) noexcept;
    void up(std::uint8_t key) noexcept;
    void clear() noexcept { *this = HeldKeys{}; }

    bool empty() const noexcept { return count == 0; }
    // Most recent held key, or the last released one when none is held.
    std::uint8_t latest() const noexcept { return count > 0 ? keys[count - 1] : keys[0]; }
    std::span<const std::uint8_t> held() const noexcept { return {keys.data(), count}; }

private:
    void remove_at(std::size_t index) noexcept;
};

} // namespace tandry_dsp
