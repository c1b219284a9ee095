#include "platform/sys/Uuid.hpp"

#include <array>
#include <cstddef>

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

}  // namespace

std::string makeUuidString() {
    std::array<std::byte, 16> bytes;
    fillRandomBytes(bytes);
    bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};  // version 4
    bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};  // variant 10xx

    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(uuidTextLength);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        auto value = std::to_integer<unsigned>(bytes[i]);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0x0F]);
    }
    return text;
}

bool isUuidString(std::string_view text) {
    if (text.size() != uuidTextLength) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i) ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

}  // namespace platform::sys
