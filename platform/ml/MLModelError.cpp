/*
 * Maps each error kind to its enumerator's name as text.
 */
#include "platform/ml/MLModelError.hpp"

namespace platform::ml {

std::string_view caseName(MLModelError::Kind kind) {
    switch (kind) {
        case MLModelError::Kind::io:
            return "io";
        case MLModelError::Kind::invalidDescription:
            return "invalidDescription";
        case MLModelError::Kind::invalidInput:
            return "invalidInput";
        case MLModelError::Kind::unsupportedOperation:
            return "unsupportedOperation";
        case MLModelError::Kind::internal:
            return "internal";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, which
    // falls back to "internal".
    return "internal";
}

}  // namespace platform::ml
