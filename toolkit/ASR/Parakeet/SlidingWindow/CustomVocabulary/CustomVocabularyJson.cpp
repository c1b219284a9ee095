/*
 * Implements the strict JSON field readers used to decode terms and vocabulary files. Each reader
 * treats a missing or null key as absent, checks the value's type, and throws nlohmann::json
 * type_error 302 naming the key, the expected kind and the actual type. Array readers also pass
 * the shared maxListLength check before reading any element.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyJson.hpp"

#include <cmath>
#include <limits>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

namespace tessaphone::vocabularyjson {

namespace {

using Json = nlohmann::json;

// Returns a pointer into the object, valid only while that object lives; null stands for both a
// missing key and a JSON null.
const Json* present(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

[[noreturn]] void wrongType(std::string_view key, std::string_view expected, const Json& value) {
    throw Json::type_error::create(302,
                                   "value of \"" + std::string(key) + "\" must be " + std::string(expected) +
                                       ", but is " + value.type_name(),
                                   &value);
}

int64_t integerOf(const Json& value, std::string_view key) {
    // nlohmann stores non-negative integers as unsigned, so a value above INT64_MAX must fall
    // through to the error rather than wrap.
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(number);
    } else if (value.is_number_integer()) {
        return value.get<int64_t>();
    } else if (value.is_number_float()) {
        // JSON decoders take 3.0 as the integer 3 but refuse 3.5.
        const double number = value.get<double>();
        // The bounds are -2^63 and 2^63 as doubles; the upper one is exclusive because 2^63 does
        // not fit in int64_t. For example, 3.0 gives 3, while 3.5 and 1e19 throw.
        if (std::trunc(number) == number && number >= -9.2233720368547758e18 &&
            number < 9.2233720368547758e18)
            return static_cast<int64_t>(number);
    }
    wrongType(key, "an integer", value);
}

const Json& checkedArray(const Json& value, std::string_view key) {
    if (!value.is_array()) wrongType(key, "an array", value);
    // The length is checked before any element is read, so an oversized list throws FileError
    // limitExceeded rather than a JSON error.
    if (value.size() > CustomVocabularyContext::maxListLength)
        throw CustomVocabularyContext::FileError::limitExceeded(
            "\"" + std::string(key) + "\" holds " + std::to_string(value.size()) + " entries (at most " +
            std::to_string(CustomVocabularyContext::maxListLength) + ")");
    return value;
}

}  // namespace

std::string requiredString(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    // Missing and null both throw out_of_range 403 here, whereas the optional readers treat them
    // as absent.
    if (found == object.end() || found->is_null())
        throw Json::out_of_range::create(403, "key '" + std::string(key) + "' not found", &object);
    if (!found->is_string()) wrongType(key, "a string", *found);
    return found->get<std::string>();
}

std::optional<float> optionalFloat(const Json& object, std::string_view key) {
    const Json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) wrongType(key, "a number", *value);
    const double number = value->get<double>();
    // Integers are accepted as numbers. A magnitude beyond the largest float is refused instead of
    // becoming infinity.
    if (std::fabs(number) > std::numeric_limits<float>::max())
        wrongType(key, "a number within Float's range", *value);
    return static_cast<float>(number);
}

std::optional<int64_t> optionalInteger(const Json& object, std::string_view key) {
    const Json* value = present(object, key);
    if (!value) return std::nullopt;
    return integerOf(*value, key);
}

std::optional<std::vector<std::string>> optionalStrings(const Json& object, std::string_view key) {
    const Json* value = present(object, key);
    if (!value) return std::nullopt;
    std::vector<std::string> strings;
    for (const Json& element : checkedArray(*value, key)) {
        // Each element is checked, so a single non-string entry refuses the whole list.
        if (!element.is_string()) wrongType(key, "an array of strings", element);
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

std::optional<std::vector<int64_t>> optionalIntegers(const Json& object, std::string_view key) {
    const Json* value = present(object, key);
    if (!value) return std::nullopt;
    std::vector<int64_t> integers;
    for (const Json& element : checkedArray(*value, key))
        integers.push_back(integerOf(element, key));
    return integers;
}

}  // namespace tessaphone::vocabularyjson
