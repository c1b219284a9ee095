/*
 * Builds a table mapping each UTF-16 unit of the text to the byte where its scalar starts. Lookups
 * use it directly by index in one direction and by binary search in the other.
 */
#include "platform/text/Utf16OffsetMap.hpp"

#include <algorithm>

#include "platform/text/Unicode.hpp"

namespace platform::text {

Utf16OffsetMap::Utf16OffsetMap(std::string_view text) {
    utf8Offsets_.reserve(text.size() + 1);
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = decodeScalar(text, offset);
        utf8Offsets_.push_back(offset);
        // Scalars from U+10000 up take a surrogate pair, so both of its units get the same start.
        if (decoded.scalar >= 0x10000) utf8Offsets_.push_back(offset);
        offset += decoded.length;
    }
    utf8Offsets_.push_back(text.size());
}

std::size_t Utf16OffsetMap::utf8Offset(std::size_t utf16Offset) const {
    return utf8Offsets_[std::min(utf16Offset, utf8Offsets_.size() - 1)];
}

std::size_t Utf16OffsetMap::utf16Offset(std::size_t utf8Offset) const {
    // The first unit of the last scalar that starts at or before the byte offset.
    auto after = std::upper_bound(utf8Offsets_.begin(), utf8Offsets_.end(), utf8Offset);
    if (after == utf8Offsets_.end()) return utf16Length();
    // Steps back to the scalar's first unit. For "a" followed by a four-byte scalar the table is
    // [0,1,1,5], so byte 3 finds start 1 and returns unit 1.
    auto start = std::lower_bound(utf8Offsets_.begin(), after, *(after - 1));
    return static_cast<std::size_t>(start - utf8Offsets_.begin());
}

}  // namespace platform::text
