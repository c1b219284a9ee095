#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::text {

/// A base-10 integer written as an optional single sign ('+' or '-') and one or more ASCII digits,
/// nothing else, within the signed 64-bit range (so "-9223372036854775808" reads); otherwise none.
std::optional<int64_t> parseInteger(std::string_view text);

}  // namespace platform::text
