/*
 * Keeps the held keys packed in press order: down appends and up closes the gap.
 */
#include "tandry_dsp/held_keys.h"

namespace tandry_dsp {

// Needs index < count. Removing the only key moves nothing, so its number stays in slot 0 for
// latest().
void HeldKeys::remove_at(std::size_t index) noexcept {
    for (std::size_t i = index + 1; i < count; ++i) keys[i - 1] = keys[i];
    --count;
}

bool HeldKeys::down(std::uint8_t key) noexcept {
    // A repeated press moves the key to the end instead of listing it twice.
    for (std::size_t i = 0; i < count; ++i) {
        if (keys[i] == key) {
            remove_at(i);
            break;
        }
    }
    // When full, the oldest key makes room.
    if (count == CAPACITY) remove_at(0);
    const bool others = count > 0;
    keys[count++] = key;
    return others;
}

void HeldKeys::up(std::uint8_t key) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (keys[i] == key) {
            remove_at(i);
            return;
        }
    }
}

} // namespace tandry_dsp
