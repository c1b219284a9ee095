#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/URLCharacterSet.hpp"

/// Percent-encoding of URL parts (Foundation's `addingPercentEncoding(withAllowedCharacters:)` and
/// `removingPercentEncoding`). Hex digits of escapes are written in upper case.
namespace platform::net {

/// `text` with every byte that is not in `allowed` written as "%XX". Nothing when `text` is not valid
/// UTF-8 (the only way the encoding fails).
std::optional<std::string> percentEncode(std::string_view text, const URLCharacterSet& allowed);

/// `text` with every "%XX" escape replaced by its byte. Nothing when an escape is malformed ("%" not
/// followed by two hex digits) or the decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace platform::net
