/*
 * Builds the scorer's fixed-size int32 buffers from a context and its options. All three checks
 * run before any buffer is filled; then each buffer is zero-filled to full size, each text's
 * leading bytes are written as byte+1 ids, and truncation is recorded per text.
 */
#include "toolkit/Decision/Pellora/PelloraInput.hpp"

#include <algorithm>

#include "toolkit/Decision/Pellora/PelloraError.hpp"
#include "toolkit/Decision/Pellora/PelloraManager.hpp"

namespace tessaphone {

namespace {

/// Writes the ids of the first `limit` bytes of `text` at `destination`; true when the text is longer.
bool encode(const std::string& text, int32_t* destination, size_t limit) {
    // Example: with limit 224, a 300-byte text writes 224 ids and returns true; a text of exactly
    // 224 bytes writes all of them and returns false.
    const size_t taken = std::min(text.size(), limit);
    for (size_t i = 0; i < taken; ++i)
        destination[i] = static_cast<int32_t>(static_cast<unsigned char>(text[i])) + 1;
    return text.size() > limit;
}

}  // namespace

PelloraInput::PelloraInput(const std::string& context, const std::vector<std::string>& options) {
    constexpr auto contextLimit = static_cast<size_t>(PelloraManager::contextByteLimit);
    constexpr auto optionLimit = static_cast<size_t>(PelloraManager::optionByteLimit);
    constexpr auto slots = static_cast<size_t>(PelloraManager::maximumOptions);
    if (context.empty()) throw PelloraError::emptyContext();
    if (options.size() < 2 || options.size() > slots)
        throw PelloraError::invalidOptionCount(static_cast<int64_t>(options.size()));
    // Zero-filling to full size first leaves every unused position and every unused option slot at
    // 0, the no-byte id with its mask off.
    contextIds.assign(contextLimit, 0);
    optionIds.assign(slots * optionLimit, 0);
    optionMask.assign(slots, 0);
    contextWasTruncated = encode(context, contextIds.data(), contextLimit);
    for (size_t i = 0; i < options.size(); ++i) {
        if (options[i].empty()) throw PelloraError::emptyOption(static_cast<int64_t>(i));
        // Option i owns ids i*96 through i*96+95; option 2 starts at 192. An empty option throws
        // after earlier options were already written, but the object is never completed.
        if (encode(options[i], optionIds.data() + i * optionLimit, optionLimit))
            truncatedOptionIndices.push_back(static_cast<int64_t>(i));
        optionMask[i] = 1;
    }
}

}  // namespace tessaphone
