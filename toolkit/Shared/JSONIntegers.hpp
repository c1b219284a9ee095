#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace tessaphone {

/// The value as a 64-bit integer, or nothing for anything else (a float, a string, an unsigned
/// number past the signed range ...).
std::optional<int64_t> jsonInteger(const nlohmann::json& value);

/// The object's member `key` as a 64-bit integer (`jsonInteger`); nothing when it is missing.
std::optional<int64_t> integerMember(const nlohmann::json& object, const char* key);

/// The object's member `key` as an array of 64-bit integers; nothing when it is missing, is not an
/// array, or holds anything but such integers.
std::optional<std::vector<int64_t>> integerArrayMember(const nlohmann::json& object, const char* key);

}  // namespace tessaphone
