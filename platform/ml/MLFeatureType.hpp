#pragma once

#include <string_view>

/// The kinds of feature a model takes or returns. ML programs use multi-arrays (and states); the
/// scalar kinds exist for feature values built by callers.
namespace platform::ml {

enum class MLFeatureType {
    invalid,
    int64,
    double_,  ///< `.double` (a keyword in C++)
    string,
    image,
    multiArray,
    dictionary,
    sequence,
    state,
};

/// "invalid", "int64", "double", "string", "image", "multiArray", "dictionary", "sequence", "state".
std::string_view caseName(MLFeatureType type);

}  // namespace platform::ml
