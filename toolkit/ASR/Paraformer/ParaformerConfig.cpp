/*
 * Returns the smallest bucket at or above frames, else the largest; 300 gives 512.
 */
#include "toolkit/ASR/Paraformer/ParaformerConfig.hpp"

namespace tessaphone {

int64_t ParaformerConfig::pickEncoderBucket(int64_t frames) {
    for (const auto bucket : encoderBuckets) {
        if (bucket >= frames) return bucket;
    }
    return encoderBuckets.back();
}

}  // namespace tessaphone
