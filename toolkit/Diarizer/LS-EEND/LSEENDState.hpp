#pragma once

#include <memory>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDMetadata.hpp"

namespace tessaphone {

/// The six recurrent state tensors of the LS-EEND model (32-bit floats, aligned, zero at creation):
///   encRetKv     [encNLayers, 1, nHeads, headDim, headDim]        "enc_kv" / "enc_kv_new"
///   encRetScale  [encNLayers, 1]                                   "enc_scale" / "enc_scale_new"
///   encConvCache [encNLayers, 1, convKernelSize, nUnits]           "enc_conv_cache" / "..._new"
///   cnnWindow    [1, nUnits, 2 × convDelay]                        "cnn_window" / "cnn_window_new"
///   decRetKv     [decNLayers, maxNspks, nHeads, headDim, headDim]  "dec_kv" / "dec_kv_new"
///   decRetScale  [decNLayers, 1]                                   "dec_scale" / "dec_scale_new"
/// Move-only: the only copies are the explicit `copy` operations.
struct LSEENDState {
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;

    Array encRetKv;
    Array encRetScale;
    Array encConvCache;
    Array cnnWindow;
    Array decRetKv;
    Array decRetScale;

    /// Zeroed arrays of the metadata's shapes; throws the allocator's error.
    explicit LSEENDState(const LSEENDMetadata& metadata);
    LSEENDState(LSEENDState&&) = default;
    LSEENDState& operator=(LSEENDState&&) = default;
    LSEENDState(const LSEENDState&) = delete;
    LSEENDState& operator=(const LSEENDState&) = delete;

    /// Every element of the six arrays set to 0.
    void reset();
    /// A deep copy in new aligned arrays.
    LSEENDState copy() const;
    /// Copies the contents of each array into the same field of `other` (shapes equal).
    void copy(LSEENDState& other) const;

private:
    LSEENDState() = default;
};

}  // namespace tessaphone
