#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

/// UUIDs as text, the stand-in for Foundation's `UUID().uuidString`.
namespace platform::sys {

/// A new random (version 4, RFC 4122 variant) UUID in upper case, for example
/// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", from the kernel's secure generator.
/// Throws `std::system_error` only if the kernel gives no random bytes.
std::string makeUuidString();

/// Whether `text` is a UUID in the 8-4-4-4-12 hexadecimal layout. Both upper-
/// and lower-case digits are accepted (as `UUID(uuidString:)` does); the
/// version and variant are not checked.
bool isUuidString(std::string_view text);

/// A 128-bit random identifier held as a value, for records made in large numbers (segments,
/// speakers), where a syscall and a string per identifier would cost more than the record.
/// `random()` draws from a per-thread generator seeded once from the kernel: identifiers are
/// unique for all practical purposes, but predictable from earlier ones, so never use them as
/// secrets (use `makeUuidString` or `fillRandomBytes` for that).
struct Uuid {
    std::array<uint8_t, 16> bytes{};

    /// A new version 4 identifier.
    static Uuid random();
    /// The upper-case 8-4-4-4-12 text, as `makeUuidString` writes it.
    std::string uuidString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace platform::sys

template <>
struct std::hash<platform::sys::Uuid> {
    size_t operator()(const platform::sys::Uuid& uuid) const noexcept;
};
