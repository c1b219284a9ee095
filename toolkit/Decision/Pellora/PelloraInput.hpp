#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaphone {

/// A context and its options encoded for the option scorer: byte ids (byte value + 1, 0 for no
/// byte) of at most 224 context bytes and 96 bytes per option, slot after slot, and the option mask.
/// Texts are cut at the byte, even inside a character.
struct PelloraInput {
    std::vector<int32_t> contextIds;       ///< 224
    std::vector<int32_t> optionIds;        ///< 32 × 96
    std::vector<int32_t> optionMask;       ///< 32
    bool contextWasTruncated = false;
    std::vector<int64_t> truncatedOptionIndices;

    /// Throws PelloraError emptyContext, invalidOptionCount (not 2 to 32) or emptyOption, in that order.
    PelloraInput(const std::string& context, const std::vector<std::string>& options);
};

}  // namespace tessaphone
