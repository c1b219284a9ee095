#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Strict readers of the custom-vocabulary JSON keys: a missing or null key is absent, a value of another
/// type throws nlohmann::json::type_error (an integer key refuses 1.5 and numbers beyond 64 bits; a number
/// key takes integers too). Lists longer than CustomVocabularyContext::maxListLength are refused.
namespace tessaphone::vocabularyjson {

std::string requiredString(const nlohmann::json& object, std::string_view key);
std::optional<float> optionalFloat(const nlohmann::json& object, std::string_view key);
std::optional<int64_t> optionalInteger(const nlohmann::json& object, std::string_view key);
std::optional<std::vector<std::string>> optionalStrings(const nlohmann::json& object, std::string_view key);
std::optional<std::vector<int64_t>> optionalIntegers(const nlohmann::json& object, std::string_view key);

}  // namespace tessaphone::vocabularyjson
