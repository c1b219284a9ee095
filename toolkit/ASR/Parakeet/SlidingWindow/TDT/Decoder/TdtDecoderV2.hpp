#pragma once

#include "toolkit/ASR/Parakeet/ASRConfig.hpp"

namespace tessaphone {

/// The decoding settings of the models whose blank id is 1024.
struct TdtDecoderV2 {
    static constexpr int64_t blankId = 1024;

    /// The configuration with `tdtConfig.blankId` 1024: unchanged when it already is; otherwise rebuilt
    /// through the ASRConfig constructor (which applies its clamps) with every other value kept.
    static ASRConfig adaptConfigForV2(const ASRConfig& config);
};

}  // namespace tessaphone
