#pragma once

#include <cstdint>
#include <span>

#include "platform/ml/package/DecodedModel.hpp"
#include "platform/ml/program/Limits.hpp"

/// Decodes a serialized model (the `Model` message of a package's `model.mlmodel`) into
/// the feature descriptions and the ML program (`program::Program`, the same form the text parser gives).
///
/// Only ML-program models are accepted. Immediate tensors become tensor literals (their element count
/// must match the declared shape); weight-file references stay references (`Value::blob`) to be resolved
/// against the weight file when the program is loaded. Operations keep the argument order of the file.
/// Function opsets are given by their protobuf names ("CoreML7") and become the text tags ("ios17").
///
/// Errors: ProtoFormatError for bytes that are not a well-formed message or fields that make no valid
/// model (a truncated message, an unknown data type, an immediate value whose size does not match its
/// type, a function without the block of its opset); ProgramError (unsupportedFeature) for a model that
/// is not an ML program, naming its kind ("neural network", "pipeline"…).
namespace platform::ml::package {

struct DecodeOptions {
    program::Limits limits;
    int maxMessageDepth = 100;
};

DecodedModel decodeModel(std::span<const uint8_t> bytes, const DecodeOptions& options = {});

}  // namespace platform::ml::package
