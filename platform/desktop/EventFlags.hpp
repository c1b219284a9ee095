#pragma once

#include <cstdint>

/// The modifier flags carried by every input event, in the bit layout the
/// application stores in its shortcuts: one bit per modifier (either side)
/// and one "side" bit per physical modifier key.
namespace platform::desktop::eventFlags {

inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;    // Alt
inline constexpr uint64_t command = 0x100000;  // Super
/// All four modifier bits.
inline constexpr uint64_t modifierMask = 0x1E0000;

inline constexpr uint64_t leftControl = 0x1;
inline constexpr uint64_t leftShift = 0x2;
inline constexpr uint64_t rightShift = 0x4;
inline constexpr uint64_t leftCommand = 0x8;
inline constexpr uint64_t rightCommand = 0x10;
inline constexpr uint64_t leftOption = 0x20;
inline constexpr uint64_t rightOption = 0x40;
inline constexpr uint64_t rightControl = 0x2000;
/// All side bits.
inline constexpr uint64_t sideMask = 0x207F;

}  // namespace platform::desktop::eventFlags
