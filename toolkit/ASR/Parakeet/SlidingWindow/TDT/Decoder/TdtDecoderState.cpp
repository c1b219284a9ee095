/*
 * Creates, duplicates and advances the prediction network's carried state. The constructor
 * allocates and zeroes the hidden and cell tensors, and make converts any allocation failure into
 * a recognizer error. from allocates new tensors for everything it copies, so the copy shares no
 * buffer with its source. update points the state at a network output's "h_out" and "c_out"
 * tensors.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Shared/ANEMemoryUtils.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"

namespace tessaphone {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// A null source stays null, which matters for predictorOutput, since it is empty whenever no
// projection is held; otherwise a new tensor of the same shape and type receives the contents.
std::shared_ptr<MLMultiArray> copyOf(const std::shared_ptr<MLMultiArray>& source) {
    if (!source) return nullptr;
    auto copy = std::make_shared<MLMultiArray>(source->shape(), source->dataType());
    copyData(*copy, *source);
    return copy;
}

}  // namespace

TdtDecoderState::TdtDecoderState(int64_t decoderLayers) {
    // For example, 2 decoder layers give [2, 1, 640] for both tensors.
    const std::vector<int64_t> shape{decoderLayers, 1, predictionWidth};
    hiddenState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    cellState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    // The tensors are zeroed explicitly, so a fresh stream starts from an all-zero network state.
    resetData(*hiddenState, 0);
    resetData(*cellState, 0);
}

TdtDecoderState TdtDecoderState::make(int64_t decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception& error) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
    }
}

TdtDecoderState TdtDecoderState::from(const TdtDecoderState& source) {
    TdtDecoderState copy;
    copy.hiddenState = copyOf(source.hiddenState);
    copy.cellState = copyOf(source.cellState);
    copy.lastToken = source.lastToken;
    copy.predictorOutput = copyOf(source.predictorOutput);
    copy.timeJump = source.timeJump;
    return copy;
}

void TdtDecoderState::update(const platform::ml::MLFeatureProvider& output) {
    // A missing feature, or one without a multi-array, leaves the old tensor in place, so a
    // partial output replaces only what it carries; the state then refers to the tensor the output
    // returns.
    if (auto hidden = output.featureValue("h_out"); hidden && hidden->multiArrayValue())
        hiddenState = hidden->multiArrayValue();
    if (auto cell = output.featureValue("c_out"); cell && cell->multiArrayValue())
        cellState = cell->multiArrayValue();
}

}  // namespace tessaphone
