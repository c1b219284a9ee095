#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// The recurrent model's state between two chunks of one recording or stream. A plain value: copied
/// with the record, never shared mutably.
struct VadState {
    static constexpr int64_t contextLength = 64;
    static constexpr int64_t stateSize = 128;

    /// 128 values.
    std::vector<float> hiddenState;
    /// 128 values.
    std::vector<float> cellState;
    /// The last 64 samples of the previous (already padded) chunk.
    std::vector<float> context;

    /// 128 zeros, 128 zeros and 64 zeros: the state before the first chunk.
    static VadState initial() {
        return {std::vector<float>(stateSize, 0.0f), std::vector<float>(stateSize, 0.0f),
                std::vector<float>(contextLength, 0.0f)};
    }

    friend bool operator==(const VadState&, const VadState&) = default;
};

}  // namespace tessaphone
