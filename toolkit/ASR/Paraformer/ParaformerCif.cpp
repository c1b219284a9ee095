/*
 * Runs continuous integrate-and-fire over encoder frames, emitting one embedding per unit of
 * accumulated weight and recording the step at which each fires. Example: weights 0.6, 0.7 emit
 * 0.6·f0 + 0.4·f1 at step 1 and carry 0.3·f1 forward. The 0.45 tail then brings the weight to
 * 0.75, and that remainder is dropped.
 */
#include "toolkit/ASR/Paraformer/ParaformerCif.hpp"

#include <cstddef>

#include "toolkit/ASR/Paraformer/ParaformerConfig.hpp"

namespace tessaphone {

ParaformerCif::Result ParaformerCif::integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                                    const std::vector<float>& alphas) {
    const size_t frames = encRows.size();
    const size_t width = frames == 0 ? static_cast<size_t>(ParaformerConfig::encoderDim) : encRows.front().size();
    const std::vector<float> tailFrame(width, 0.0f);
    Result result;
    float weight = 0;
    std::vector<float> integration(width, 0.0f);
    // The extra step after the last frame feeds the zero tail frame.
    for (size_t i = 0; i <= frames; ++i) {
        const float alpha = i < frames ? alphas[i] : ParaformerConfig::cifTailThreshold;
        const auto& frame = i < frames ? encRows[i] : tailFrame;
        weight += alpha;
        if (weight < ParaformerConfig::cifThreshold) {
            for (size_t d = 0; d < width; ++d)
                integration[d] += alpha * frame[d];
            continue;
        }
        const float rest = weight - ParaformerConfig::cifThreshold;
        const float completing = alpha - rest;
        for (size_t d = 0; d < width; ++d)
            integration[d] += completing * frame[d];
        result.embeds.push_back(integration);
        result.fireFrames.push_back(static_cast<int64_t>(i));
        for (size_t d = 0; d < width; ++d)
            integration[d] = (alpha - completing) * frame[d];
        weight = rest;
    }
    return result;
}

}  // namespace tessaphone
