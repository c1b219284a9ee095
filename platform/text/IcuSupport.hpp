#pragma once

// Helpers shared by the .cpp files of platform/text. Internal: this header includes ICU, so no
// public header of platform/text includes it.

#include <string>
#include <string_view>
#include <unicode/bytestream.h>
#include <unicode/stringpiece.h>
#include <unicode/utext.h>
#include <unicode/utypes.h>

namespace platform::text::detail {

/// Throws std::runtime_error naming the ICU error when `status` is a failure.
void checkIcu(UErrorCode status, const char* what);

inline icu::StringPiece stringPiece(std::string_view text) {
    return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

/// A read-only UText over UTF-8 bytes; native indexes are byte offsets.
class Utf8UText {
public:
    explicit Utf8UText(std::string_view text);
    ~Utf8UText() { utext_close(&text_); }
    Utf8UText(const Utf8UText&) = delete;
    Utf8UText& operator=(const Utf8UText&) = delete;
    UText* get() { return &text_; }

private:
    UText text_ = UTEXT_INITIALIZER;
};

}  // namespace platform::text::detail
