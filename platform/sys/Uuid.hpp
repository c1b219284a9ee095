#pragma once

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

}  // namespace platform::sys
