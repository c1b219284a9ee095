/*
 * Implements the variant-backed feature value. Each factory stores one alternative, and type()
 * maps the variant index back to a feature kind. Each accessor reads its own alternative or else
 * returns a neutral result (null, 0 or empty), so asking for the wrong kind never throws. The case
 * names of MLFeatureType are defined here too.
 */
#include "platform/ml/MLFeatureValue.hpp"

#include "platform/ml/ElementConversion.hpp"

namespace platform::ml {

std::string_view caseName(MLFeatureType type) {
    switch (type) {
        case MLFeatureType::invalid:
            return "invalid";
        case MLFeatureType::int64:
            return "int64";
        case MLFeatureType::double_:
            return "double";
        case MLFeatureType::string:
            return "string";
        case MLFeatureType::image:
            return "image";
        case MLFeatureType::multiArray:
            return "multiArray";
        case MLFeatureType::dictionary:
            return "dictionary";
        case MLFeatureType::sequence:
            return "sequence";
        case MLFeatureType::state:
            return "state";
    }
    // Reached only for a value outside the enumerators.
    return "invalid";
}

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray) {
    // A null pointer leaves value_ as monostate, which type() reports as invalid; providers drop
    // such values and predict treats them as missing.
    if (multiArray) value_ = std::move(multiArray);
}

MLFeatureValue MLFeatureValue::withInt64(int64_t value) {
    MLFeatureValue result;
    result.value_ = value;
    return result;
}

MLFeatureValue MLFeatureValue::withDouble(double value) {
    MLFeatureValue result;
    result.value_ = value;
    return result;
}

MLFeatureValue MLFeatureValue::withString(std::string value) {
    MLFeatureValue result;
    result.value_ = std::move(value);
    return result;
}

MLFeatureValue MLFeatureValue::withDictionary(Dictionary value) {
    MLFeatureValue result;
    result.value_ = std::move(value);
    return result;
}

MLFeatureValue MLFeatureValue::withInt64KeyedDictionary(Int64KeyedDictionary value) {
    MLFeatureValue result;
    result.value_ = std::move(value);
    return result;
}

MLFeatureType MLFeatureValue::type() const {
    // These numbers follow the order of the variant's alternatives: 0 monostate, 1 array, 2 int64,
    // 3 double, 4 string, 5 and 6 the two dictionary forms. Reordering or inserting alternatives
    // in the header must change these cases.
    switch (value_.index()) {
        case 1:
            return MLFeatureType::multiArray;
        case 2:
            return MLFeatureType::int64;
        case 3:
            return MLFeatureType::double_;
        case 4:
            return MLFeatureType::string;
        case 5:
        case 6:
            return MLFeatureType::dictionary;
        default:
            return MLFeatureType::invalid;
    }
}

const std::shared_ptr<MLMultiArray>& MLFeatureValue::multiArrayValue() const {
    // The accessor returns a reference, so the fallback must outlive the call. A function-local
    // static null serves every wrong-kind request, and the string and dictionary accessors below
    // follow the same pattern.
    static const std::shared_ptr<MLMultiArray> none;
    if (const auto* array = std::get_if<std::shared_ptr<MLMultiArray>>(&value_)) return *array;
    return none;
}

int64_t MLFeatureValue::int64Value() const {
    if (const auto* value = std::get_if<int64_t>(&value_)) return *value;
    // A double goes through the same conversion used for array elements, so int64Value agrees with
    // reading that number out of an int64 array.
    if (const auto* value = std::get_if<double>(&value_)) return detail::convertElement<int64_t>(*value);
    return 0;
}

double MLFeatureValue::doubleValue() const {
    if (const auto* value = std::get_if<double>(&value_)) return *value;
    // An int64 widens to double; magnitudes above 2^53 can lose their low bits.
    if (const auto* value = std::get_if<int64_t>(&value_)) return static_cast<double>(*value);
    return 0;
}

const std::string& MLFeatureValue::stringValue() const {
    static const std::string none;
    if (const auto* value = std::get_if<std::string>(&value_)) return *value;
    return none;
}

const MLFeatureValue::Dictionary& MLFeatureValue::dictionaryValue() const {
    static const Dictionary none;
    if (const auto* value = std::get_if<Dictionary>(&value_)) return *value;
    return none;
}

const MLFeatureValue::Int64KeyedDictionary& MLFeatureValue::int64KeyedDictionaryValue() const {
    static const Int64KeyedDictionary none;
    if (const auto* value = std::get_if<Int64KeyedDictionary>(&value_)) return *value;
    return none;
}

}  // namespace platform::ml
