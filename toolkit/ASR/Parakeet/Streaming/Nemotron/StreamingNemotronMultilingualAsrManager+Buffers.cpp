// The multilingual recognizer's mel-cache and encoder-step buffers.

#include <algorithm>

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager+Internal.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace tessaphone {

using namespace nemotron_multilingual;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Checks only that the array has rank 3 and a non-empty leading dimension; the band and frame
// sizes are not checked here, and every caller reads batch index 0 only.
void requireRank3(const MLMultiArray& array, const char* what) {
    if (array.shape().size() != 3 || array.shape()[0] < 1)
        throw ASRError::processingFailed(std::string(what) + " must have the shape [1, C, T] (got " +
                                         platform::ml::formatShape(array.shape()) + ")");
}

/// Element at `offset` (in elements) as float, whatever the element type.
float elementAt(const MLMultiArray& array, int64_t offset) {
    // `offset` is an element offset the callers build from strides, so it indexes the raw buffer
    // directly in the fp32 fast path; other element types go through `valueAt` at the same offset.
    if (array.dataType() == MLMultiArrayDataType::float32) return static_cast<const float*>(array.dataPointer())[offset];
    return static_cast<float>(array.valueAt(offset));
}

/// Copies frames [from, from + count) of `bands` bands of `source` [1, B, F] to frames [to, to + count)
/// of `target` [1, B', F'], both through their strides.
void copyFrames(const MLMultiArray& source, int64_t from, MLMultiArray& target, int64_t to, int64_t count,
                int64_t bands) {
    // Only the strides of dimensions 1 and 2 are used, so batch 0 is always the one read and
    // written; the target is written through a raw float pointer and so must be fp32, as the
    // zeroed arrays the callers allocate are.
    const auto& s = source.strides();
    const auto& d = target.strides();
    auto* out = static_cast<float*>(target.dataPointer());
    for (int64_t band = 0; band < bands; ++band)
        for (int64_t frame = 0; frame < count; ++frame)
            out[band * d[1] + (to + frame) * d[2]] = elementAt(source, band * s[1] + (from + frame) * s[2]);
}

/// Copies `count` elements of `source`, element i at offset i × stride, into the contiguous fp32 `into`.
void copyRun(const MLMultiArray& source, int64_t start, int64_t stride, int64_t count, MLMultiArray& into) {
    // `into` is written as a flat contiguous run from element 0 on, so only its type and element
    // count matter, not its shape.
    if (into.dataType() != MLMultiArrayDataType::float32 || into.count() < count)
        throw ASRError::processingFailed("Step buffer too small for the encoder frame");
    auto* out = static_cast<float*>(into.dataPointer());
    for (int64_t i = 0; i < count; ++i) out[i] = elementAt(source, start + i * stride);
}

}  // namespace

// Builds the encoder's mel input: the kept frames go first, from frame 0, and the chunk's mel is
// written from frame `preEncodeCache` on. With totalMelFrames 100, preEncodeCache 9 and a 91-frame
// chunk, frames 0–8 come from the cache and 9–99 from the chunk. A null cache, a short chunk or
// fewer bands than `melFeatures` leave those frames or rows as zeros.
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::prependMelCachePure(
    const MLMultiArray* melCache, const MLMultiArray& chunkMel, int64_t totalMelFrames, int64_t melFeatures,
    int64_t preEncodeCache) {
    requireRank3(chunkMel, "The chunk's mel");
    auto input = zeroedFloat32Array({1, melFeatures, totalMelFrames});
    if (melCache) {
        requireRank3(*melCache, "The kept mel frames");
        copyFrames(*melCache, 0, *input, 0, std::min(melCache->shape()[2], totalMelFrames),
                   std::min(melFeatures, melCache->shape()[1]));
    }
    // The clamp keeps the chunk's start inside the buffer: a negative `preEncodeCache` gives 0,
    // and one past `totalMelFrames` gives a zero-length copy instead of a write past the end.
    const int64_t start = std::clamp<int64_t>(preEncodeCache, 0, totalMelFrames);
    copyFrames(chunkMel, 0, *input, start, std::min(totalMelFrames - start, chunkMel.shape()[2]),
               std::min(melFeatures, chunkMel.shape()[1]));
    return input;
}

// Keeps the chunk's last `preEncodeCache` frames for the next call to prependMelCachePure. With 91
// frames and preEncodeCache 9, frames 82–90 become cache frames 0–8. A chunk shorter than
// `preEncodeCache` is kept whole, so the cache then has fewer frames than `preEncodeCache`.
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractMelCachePure(const MLMultiArray& chunkMel,
                                                                                         int64_t melFeatures,
                                                                                         int64_t preEncodeCache) {
    requireRank3(chunkMel, "The chunk's mel");
    const int64_t frames = chunkMel.shape()[2];
    const int64_t kept = std::clamp<int64_t>(preEncodeCache, 0, frames);
    const int64_t bands = std::min(melFeatures, chunkMel.shape()[1]);
    auto cache = zeroedFloat32Array({1, melFeatures, kept});
    copyFrames(chunkMel, frames - kept, *cache, 0, kept, bands);
    return cache;
}

// `encoded` is laid out [1, D, T], so one time step is the D-element column at `timeIndex`, read
// with the band stride into the contiguous buffer `into`.
void StreamingNemotronMultilingualAsrManager::fillEncoderStep(MLMultiArray& into, const MLMultiArray& from,
                                                             int64_t timeIndex) {
    requireRank3(from, "Encoder output `encoded`");
    if (timeIndex < 0 || timeIndex >= from.shape()[2]) throw ASRError::processingFailed("Encoder frame out of range");
    copyRun(from, timeIndex * from.strides()[2], from.strides()[1], from.shape()[1], into);
}

// Allocating variant of fillEncoderStep, used when no reusable step buffer large enough is
// available; the result has the shape [1, D, 1].
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractEncoderStep(const MLMultiArray& from,
                                                                                        int64_t timeIndex) {
    requireRank3(from, "Encoder output `encoded`");
    auto step = zeroedFloat32Array({1, from.shape()[1], 1});
    fillEncoderStep(*step, from, timeIndex);
    return step;
}

// `encoder_proj` is laid out the other way round, [1, T, W], so time is indexed on dimension 1 and
// the W-wide row is read with the stride of dimension 2.
void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(MLMultiArray& into, const MLMultiArray& from,
                                                                 int64_t timeIndex) {
    requireRank3(from, "Encoder output `encoder_proj`");
    if (timeIndex < 0 || timeIndex >= from.shape()[1]) throw ASRError::processingFailed("Encoder frame out of range");
    copyRun(from, timeIndex * from.strides()[1], from.strides()[2], from.shape()[2], into);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(const MLMultiArray& from,
                                                                                            int64_t timeIndex) {
    requireRank3(from, "Encoder output `encoder_proj`");
    auto step = zeroedFloat32Array({1, 1, from.shape()[2]});
    fillEncoderProjStep(*step, from, timeIndex);
    return step;
}

// Takes decoder step 0 of `decoder_out` [1, D, U] as a contiguous [1, D, 1] array for the joint;
// any later steps are ignored.
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(const MLMultiArray& output) {
    requireRank3(output, "Decoder output `decoder_out`");
    if (output.shape()[2] < 1) throw ASRError::processingFailed("Decoder output `decoder_out` has no step");
    auto slice = zeroedFloat32Array({1, output.shape()[1], 1});
    copyRun(output, 0, output.strides()[1], output.shape()[1], *slice);
    return slice;
}

}  // namespace tessaphone
