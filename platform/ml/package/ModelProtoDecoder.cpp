/*
 * Entry point of model decoding: decodeModel wraps the bytes in a ProtoReader bounded by
 * maxMessageDepth and has a ModelDecoder read the top-level Model message. The Model reader notes
 * the specification version, the updatable flag, the description message and which member of the
 * model-kind oneof was set. A known kind other than the ML program (field 502) is refused with its
 * readable name from modelKindName. The description and then the program are decoded only after
 * the whole message has been scanned.
 */
#include "platform/ml/package/ModelProtoDecoder.hpp"

#include <string>

#include "platform/ml/package/ModelDecoding.hpp"
#include "platform/ml/package/ProtoFormatError.hpp"
#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::package {

namespace decoding {

using program::ProgramError;

namespace {

/// The name of the model kinds of the `Model.Type` oneof, for the refusal of anything but ML programs.
const char* modelKindName(uint32_t field) {
    switch (field) {
        case 200:
            return "pipeline classifier";
        case 201:
            return "pipeline regressor";
        case 202:
            return "pipeline";
        case 300:
            return "GLM regressor";
        case 301:
            return "support vector regressor";
        case 302:
            return "tree ensemble regressor";
        case 303:
            return "nearest neighbors regressor";
        case 304:
            return "bayesian probit regressor";
        case 400:
            return "GLM classifier";
        case 401:
            return "support vector classifier";
        case 402:
            return "tree ensemble classifier";
        case 403:
            return "k-nearest neighbors classifier";
        case 404:
            return "bayesian probit classifier";
        case 500:
            return "neural network";
        case 501:
            return "neural network classifier";
        case 503:
            return "neural network regressor";
        case 555:
            return "custom model";
        case 556:
            return "linked model";
        case 560:
            return "class confidence thresholding";
        default:
            break;
    }
    // Ranges of field numbers share one name here; a number outside every listed case and range
    // gives nullptr, meaning the field is not treated as a model kind.
    if ((field >= 600 && field <= 610) || field == 900 || (field >= 2000 && field <= 2006) || field == 3000)
        return "feature engineering or text model";
    return nullptr;
}

}  // namespace

DecodedModel ModelDecoder::model(ProtoReader reader) {
    DecodedModel model;
    Field field;
    std::optional<ProtoReader> programReader;
    // programReader and otherKind act as one oneof: setting either clears the other, so the last
    // kind in the message decides. Example: 500 followed by 502 leaves only the program, while 502
    // followed by 500 leaves otherKind = 500 and the model is refused as a neural network.
    std::optional<uint32_t> otherKind;
    std::optional<ProtoReader> descriptionReader;
    while (reader.next(field)) {
        switch (field.number) {
            case 1:
                model.specificationVersion = reader.int32Value(field);
                break;
            case 2:
                descriptionReader = reader.message(field);
                break;
            case 10:
                model.isUpdatable = reader.boolValue(field);
                break;
            case 502:
                programReader = reader.message(field);
                otherKind.reset();
                break;
            default:
                if (modelKindName(field.number) != nullptr) {
                    otherKind = field.number;
                    programReader.reset();
                }
                break;
        }
    }
    if (otherKind) {
        throw ProgramError::unsupportedFeature(std::string("model type ") + modelKindName(*otherKind) +
                                               " (only ML programs are supported)");
    }
    // With neither a program nor a known other kind, the file is refused as holding no ML program.
    if (!programReader) throw ProtoFormatError(0, "the model file holds no ML program");
    // The description is optional; without it the feature lists stay default-constructed.
    if (descriptionReader) modelDescription(*descriptionReader, model);
    model.program = program(*programReader);
    return model;
}

}  // namespace decoding

DecodedModel decodeModel(std::span<const uint8_t> bytes, const DecodeOptions& options) {
    decoding::ModelDecoder decoder(options);
    return decoder.model(ProtoReader(bytes, options.maxMessageDepth));
}

}  // namespace platform::ml::package
