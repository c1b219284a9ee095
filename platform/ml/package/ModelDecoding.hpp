#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/package/ModelProtoDecoder.hpp"
#include "platform/ml/package/ProtoReader.hpp"

/// The decoder of a model file's messages (ModelProtoDecoder.hpp), one source file per message
/// family over the one wire reader (ProtoReader.hpp): the Model message (ModelProtoDecoder.cpp),
/// the model description with its features (ModelDescriptionDecoder.cpp), feature types
/// (FeatureTypeDecoder.cpp), metadata (MetadataDecoder.cpp) and the program (ProgramDecoder.cpp).
/// Only those files include this header.
namespace platform::ml::package::decoding {

using program::Block;
using program::DataType;
using program::Function;
using program::NamedType;
using program::NamedValue;
using program::Operation;
using program::Program;
using program::Shape;
using program::Tensor;
using program::Type;
using program::Value;
using Field = ProtoReader::Field;

class ModelDecoder {
public:
    explicit ModelDecoder(const DecodeOptions& options) : options_(options) {}

    DecodedModel model(ProtoReader reader);

private:
    // Feature descriptions.
    void modelDescription(ProtoReader reader, DecodedModel& model);
    DecodedFunctionFeatures functionDescription(ProtoReader reader);
    MLFeatureDescription feature(ProtoReader reader, DecodedFunctionFeatures& owner);

    // Feature types.
    void featureType(ProtoReader types, const Field& typeField, MLFeatureDescription& description,
                     DecodedFunctionFeatures& owner);
    MLMultiArrayConstraint arrayFeature(ProtoReader reader, std::optional<double>& defaultValue);
    std::vector<int64_t> int64List(const ProtoReader& reader, const Field& field);

    // Metadata.
    void metadata(ProtoReader reader, MLModelMetadata& metadata);
    std::pair<std::string, std::string> stringMapEntry(ProtoReader reader);

    // The program.
    Program program(ProtoReader reader);
    Function function(ProtoReader reader, const std::string& name);
    Block block(ProtoReader reader);
    Operation operation(ProtoReader reader);
    NamedType namedValueType(ProtoReader reader);
    Type valueType(ProtoReader reader);
    Type tensorType(ProtoReader reader);
    std::optional<int64_t> dimension(ProtoReader reader);
    Value value(ProtoReader reader);
    void immediateValue(ProtoReader reader, Value& value);
    Tensor tensorValue(ProtoReader reader, const Type& type, const Field& at);
    NamedValue valueMapEntry(ProtoReader reader);

    const DecodeOptions& options_;
};

}  // namespace platform::ml::package::decoding
