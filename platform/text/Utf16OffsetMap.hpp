#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

/// Maps positions between a UTF-8 text and its UTF-16 form (`toUtf16(text)`), for code that hands
/// the UTF-16 form to ICU and gets UTF-16 offsets back (regular-expression matches, break
/// iterators). Built once per text in linear time; each lookup is then O(1) (UTF-16 to UTF-8) or
/// O(log n) (UTF-8 to UTF-16). Rounding follows utf8OffsetFromUtf16/utf16OffsetFromUtf8: an offset
/// inside a scalar maps to that scalar's start, an offset past the end maps to the end.
namespace platform::text {

class Utf16OffsetMap {
public:
    explicit Utf16OffsetMap(std::string_view text);

    /// Length of the UTF-16 form.
    std::size_t utf16Length() const { return utf8Offsets_.size() - 1; }

    /// Byte offset in the UTF-8 text of a UTF-16 offset.
    std::size_t utf8Offset(std::size_t utf16Offset) const;

    /// UTF-16 offset of a byte offset in the UTF-8 text.
    std::size_t utf16Offset(std::size_t utf8Offset) const;

private:
    // utf8Offsets_[i] is the byte offset of the scalar containing UTF-16 unit i (the scalar's start
    // for both units of a surrogate pair); the last entry is the text's size.
    std::vector<std::size_t> utf8Offsets_;
};

}  // namespace platform::text
