/*
 * Decodes the model description: the top-level inputs, outputs and states, the per-function
 * feature sets, the default function name and the metadata. Each feature goes through feature(),
 * which records its name and short description and then hands the nested type message to
 * featureType together with the feature set that owns it, so type decoding can write to that set.
 * The order of fields in the message decides the order of the input, output and state lists.
 */
#include <optional>

#include "platform/ml/package/ModelDecoding.hpp"

namespace platform::ml::package::decoding {

void ModelDecoder::modelDescription(ProtoReader reader, DecodedModel& model) {
    Field field;
    while (reader.next(field)) {
        switch (field.number) {
            case 1:
                // The same model.features is both the list being appended to and the owner passed
                // to feature(), so featureType can write to it while this feature is still being
                // decoded.
                model.features.inputs.push_back(feature(reader.message(field), model.features));
                break;
            case 10:
                model.features.outputs.push_back(feature(reader.message(field), model.features));
                break;
            case 11:
                model.features.predictedFeatureName = reader.stringValue(field);
                break;
            case 12:
                model.features.predictedProbabilitiesName = reader.stringValue(field);
                break;
            case 13:
                model.features.states.push_back(feature(reader.message(field), model.features));
                break;
            case 20:
                model.functions.push_back(functionDescription(reader.message(field)));
                break;
            case 21:
                model.defaultFunctionName = reader.stringValue(field);
                break;
            case 100:
                metadata(reader.message(field), model.metadata);
                break;
            default:
                break;
        }
    }
    // A default function name given as an empty string is treated as absent, so later code only
    // sees a name that has text.
    if (model.defaultFunctionName && model.defaultFunctionName->empty()) model.defaultFunctionName.reset();
}

DecodedFunctionFeatures ModelDecoder::functionDescription(ProtoReader reader) {
    DecodedFunctionFeatures function;
    Field field;
    while (reader.next(field)) {
        switch (field.number) {
            case 1:
                function.name = reader.stringValue(field);
                break;
            case 2:
                function.inputs.push_back(feature(reader.message(field), function));
                break;
            case 3:
                function.outputs.push_back(feature(reader.message(field), function));
                break;
            case 4:
                function.predictedFeatureName = reader.stringValue(field);
                break;
            case 5:
                function.predictedProbabilitiesName = reader.stringValue(field);
                break;
            case 6:
                function.states.push_back(feature(reader.message(field), function));
                break;
            default:
                break;
        }
    }
    return function;
}

MLFeatureDescription ModelDecoder::feature(ProtoReader reader, DecodedFunctionFeatures& owner) {
    MLFeatureDescription description;
    Field field;
    Field typeField;
    // The type message is kept and decoded only after the whole feature has been read, so a name
    // that comes after the type field is still known when featureType runs; a repeated type field
    // keeps the last one.
    std::optional<ProtoReader> typeReader;
    while (reader.next(field)) {
        switch (field.number) {
            case 1:
                description.name = reader.stringValue(field);
                break;
            case 2:
                description.shortDescription = reader.stringValue(field);
                break;
            case 3:
                typeReader = reader.message(field);
                typeField = field;
                break;
            default:
                break;
        }
    }
    // field still holds whatever the loop read last, and that is the position attached to the
    // refusal of a nameless feature.
    if (description.name.empty()) reader.fail(field, "a feature description without a name");
    // A feature with no type field gets the invalid type instead of an error.
    if (!typeReader) {
        description.type = MLFeatureType::invalid;
        return description;
    }
    featureType(*typeReader, typeField, description, owner);
    return description;
}

}  // namespace platform::ml::package::decoding
