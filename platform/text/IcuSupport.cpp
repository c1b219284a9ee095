/*
 * Turns failing ICU status codes into std::runtime_error and opens a UText over UTF-8 bytes.
 */
#include "platform/text/IcuSupport.hpp"

#include <stdexcept>

namespace platform::text::detail {

void checkIcu(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

Utf8UText::Utf8UText(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // text_ already holds UTEXT_INITIALIZER, so ICU fills in that member in place; a failure
    // throws before the object is ever used.
    utext_openUTF8(&text_, text.data(), static_cast<int64_t>(text.size()), &status);
    checkIcu(status, "utext_openUTF8");
}

}  // namespace platform::text::detail
