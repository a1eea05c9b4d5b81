#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace warpline_bridge {

enum class EventTag : uint16_t {
    Set = 0,
    BeginGesture = 1,
    EndGesture = 2,
    ShowPage = 3,
    PresetLoaded = 4,
};

// An editor event in its 12-byte form: tag at byte 0, page group at byte 2, parameter index (or page) at
// byte 4, value at byte 8. A page is a u16 at byte 4, which on little-endian is the low half of `index`.
struct EngineEvent {
    EventTag tag{EventTag::PresetLoaded};
    uint16_t group{0};
    uint32_t index{0};
    float value{0.0f};

    static constexpr EngineEvent set(uint32_t index, float value) noexcept {
        return {EventTag::Set, 0, index, value};
    }
    static constexpr EngineEvent begin_gesture(uint32_t index) noexcept {
        return {EventTag::BeginGesture, 0, index, 0.0f};
    }
    static constexpr EngineEvent end_gesture(uint32_t index) noexcept {
        return {EventTag::EndGesture, 0, index, 0.0f};
    }
    static constexpr EngineEvent show_page(uint16_t group, uint16_t page) noexcept {
        return {EventTag::ShowPage, group, page, 0.0f};
    }
    static constexpr EngineEvent preset_loaded() noexcept { return {EventTag::PresetLoaded, 0, 0, 0.0f}; }

    constexpr uint16_t page() const noexcept { return static_cast<uint16_t>(index); }

    friend constexpr bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

static_assert(std::endian::native == std::endian::little, "the event layout assumes a little-endian target");
static_assert(sizeof(EngineEvent) == 12);
static_assert(std::is_trivially_copyable_v<EngineEvent>);
static_assert(offsetof(EngineEvent, tag) == 0 && offsetof(EngineEvent, group) == 2 &&
              offsetof(EngineEvent, index) == 4 && offsetof(EngineEvent, value) == 8);

} // namespace warpline_bridge
