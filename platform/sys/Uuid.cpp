/*
 * Makes version 4 UUIDs in two ways: makeUuidString takes all 16 bytes from the kernel on each
 * call, while Uuid::random takes two words from a per-thread SplitMix64 stream seeded once from
 * the kernel. Both set the version and variant bits before uuidText writes upper-case hex in
 * 8-4-4-4-12 groups, the layout that isUuidString checks.
 */
#include "platform/sys/Uuid.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "platform/sys/RandomBytes.hpp"

namespace platform::sys {

namespace {

constexpr size_t uuidTextLength = 36;

bool isDashPosition(size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void markVersion4(std::array<uint8_t, 16>& bytes) {
    // Keeps the low nibble and puts 4 in the high one, so 0xA7 becomes 0x47; byte 8 keeps its low
    // six bits under 10, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10xx
}

std::string uuidText(const std::array<uint8_t, 16>& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(uuidTextLength);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, which
        // matches isDashPosition.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

/// SplitMix64 over a per-thread state seeded from the kernel: a bijection of the counter, so one
/// thread never repeats a value, and the random seeds keep threads and processes apart.
uint64_t nextRandomWord() {
    // The state is seeded on a thread's first call, so that first call may throw from
    // fillRandomBytes.
    thread_local uint64_t state = [] {
        uint64_t seed = 0;
        fillRandomBytes(std::as_writable_bytes(std::span(&seed, 1)));
        return seed;
    }();
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

std::string makeUuidString() {
    std::array<uint8_t, 16> bytes;
    fillRandomBytes(std::as_writable_bytes(std::span(bytes)));
    markVersion4(bytes);
    return uuidText(bytes);
}

Uuid Uuid::random() {
    Uuid uuid;
    const uint64_t words[2] = {nextRandomWord(), nextRandomWord()};
    std::memcpy(uuid.bytes.data(), words, sizeof words);
    markVersion4(uuid.bytes);
    return uuid;
}

std::string Uuid::uuidString() const { return uuidText(bytes); }

bool isUuidString(std::string_view text) {
    if (text.size() != uuidTextLength) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i) ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

}  // namespace platform::sys

// Equal identifiers hash equally, since the hash reads only the bytes that operator== compares.
size_t std::hash<platform::sys::Uuid>::operator()(const platform::sys::Uuid& uuid) const noexcept {
    uint64_t words[2];
    std::memcpy(words, uuid.bytes.data(), sizeof words);
    return static_cast<size_t>(words[0] ^ (words[1] * 0x9E3779B97F4A7C15ULL));
}
