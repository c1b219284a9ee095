#pragma once

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/FailureOf.hpp"
#include "tests/support/FillModel.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Shared/SplitMix64.hpp"

namespace tessaphone::testing {

/// Gives a copy of `models` the flow and vocoder both Chatterbox engines run, broken: the mel is one
/// frame short and every sample is `sample` ("fp32(nan)", "fp32(inf)"); a `Synthesizer` of those
/// models refuses each stage's output, naming it.
template <class Synthesizer, class Models>
void expectBrokenFlowAndVocoderRefused(Models models, const std::filesystem::path& folder,
                                       const std::string& sample) {
    models.flow = fillModel(folder / "flow",
                            "tensor<int32, [1, 500]> tokens, tensor<int32, [1]> token_len, tensor<int32, [1]> prompt_len, "
                            "tensor<fp32, [1, 1000, 80]> prompt_feat, tensor<fp32, [1, 192]> embedding, "
                            "tensor<fp32, [1, 80, 1000]> z",
                            {{"mel", {1, 80, 999}}});
    models.vocoder = fillModel(folder / "vocoder",
                               "tensor<fp32, [1, 80, 1000]> mel, tensor<fp32, [1, 9, 1]> phase_vec, "
                               "tensor<fp32, [1, 9, 480000]> noise",
                               {{"audio", {1, 480000}, sample}});
    const Synthesizer synthesizer{models};
    SplitMix64 rng(1);
    const auto failure = [](const std::function<void()>& body) {
        return failureDetailOf<ChatterboxError>(body, ChatterboxError::Kind::processingFailed,
                                                &ChatterboxError::payload, "accepted");
    };
    EXPECT_EQ(failure([&] { synthesizer.runFlow({4, 6}, rng); }), "mel output holds 79920 values, fewer than 80000");
    const auto mel = ChatterboxMLSupport::zeros({1, 80, 1000});
    EXPECT_EQ(failure([&] { synthesizer.runVocoder(*mel, 4, rng); }), "vocoder output not finite");
}

}  // namespace tessaphone::testing
