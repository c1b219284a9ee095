/*
 * Factory functions for `PelloraError`. Each sets the kind, a readable message and, where one
 * applies, the offending number or the detail text. Kinds without a number store 0, and kinds
 * without detail store an empty string.
 */
#include "toolkit/Decision/Pellora/PelloraError.hpp"

namespace tessaphone {

PelloraError PelloraError::invalidOptionCount(int64_t count) {
    // The count is kept beside the message; for example, 40 gives "…; received 40.".
    return {Kind::invalidOptionCount, "PELLORA requires 2\u201332 options; received " + std::to_string(count) + ".",
            count, {}};
}

PelloraError PelloraError::emptyOption(int64_t index) {
    return {Kind::emptyOption, "PELLORA option " + std::to_string(index) + " is empty.", index, {}};
}

// The detail is stored both inside the message and on its own.
PelloraError PelloraError::invalidModel(std::string detail) {
    return {Kind::invalidModel, "Invalid PELLORA model: " + detail, 0, detail};
}

PelloraError PelloraError::invalidOutput(std::string detail) {
    return {Kind::invalidOutput, "Invalid PELLORA output: " + detail, 0, detail};
}

PelloraError PelloraError::emptyContext() {
    return {Kind::emptyContext, "PELLORA requires a nonempty context.", 0, {}};
}

}  // namespace tessaphone
