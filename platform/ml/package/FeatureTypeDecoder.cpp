/*
 * Decodes a feature's type message from the model's protobuf into an MLFeatureDescription.
 * featureType reads the type fields and passes array and state messages to arrayFeature, which
 * reads the shape, element type, flexible-shape constraint and default value. int64List reads the
 * dimension lists and caps each at the decoder's maxRank limit. A default value found inside an
 * array travels back through an out parameter and is stored in the owner's defaultValues only for
 * multi-array features. Malformed input is reported through the reader's fail with the offending
 * field.
 */
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/package/ModelDecoding.hpp"

namespace platform::ml::package::decoding {

// Later fields override earlier ones, so the last type field seen decides description.type.
// Choosing multiArray clears any state constraint and choosing state clears any array constraint.
// Field 1000 sets the optional flag and unknown field numbers are skipped.
void ModelDecoder::featureType(ProtoReader types, const Field& typeField, MLFeatureDescription& description,
                               DecodedFunctionFeatures& owner) {
    std::optional<double> defaultValue;
    Field field;
    while (types.next(field)) {
        switch (field.number) {
            case 1:
                description.type = MLFeatureType::int64;
                break;
            case 2:
                description.type = MLFeatureType::double_;
                break;
            case 3:
                description.type = MLFeatureType::string;
                break;
            case 4:
                description.type = MLFeatureType::image;
                break;
            case 5:
                description.type = MLFeatureType::multiArray;
                description.multiArrayConstraint = arrayFeature(types.message(field), defaultValue);
                description.stateConstraint.reset();
                break;
            case 6:
                description.type = MLFeatureType::dictionary;
                break;
            case 7:
                description.type = MLFeatureType::sequence;
                break;
            case 8: {
                description.type = MLFeatureType::state;
                description.multiArrayConstraint.reset();
                ProtoReader state = types.message(field);
                Field inner;
                std::optional<MLMultiArrayConstraint> array;
                while (state.next(inner)) {
                    // Only inner field 1 is read, and if it repeats the last array wins. A default
                    // it carries is collected but later dropped, because the type is state.
                    if (inner.number == 1) array = arrayFeature(state.message(inner), defaultValue);
                }
                if (!array) types.fail(field, "state feature " + description.name + " has no array type");
                description.stateConstraint = MLStateConstraint{array->shape, array->dataType};
                break;
            }
            case 1000:
                description.isOptional = types.boolValue(field);
                break;
            default:
                break;
        }
    }
    // The error for a multi-array type without an array message is reported at the enclosing type
    // field.
    if (description.type == MLFeatureType::multiArray && !description.multiArrayConstraint)
        types.fail(typeField, "feature " + description.name + " has no array type");
    // Defaults are kept only for multi-array features, keyed by feature name, so a later duplicate
    // name overwrites an earlier entry.
    if (defaultValue && description.type == MLFeatureType::multiArray)
        owner.defaultValues[description.name] = *defaultValue;
}

// Each varint is reinterpreted as signed, so raw values of 2^63 and above turn negative and are
// rejected. The list also fails once it would exceed maxRank entries; with maxRank 5, the sixth
// value fails.
std::vector<int64_t> ModelDecoder::int64List(const ProtoReader& reader, const Field& field) {
    std::vector<int64_t> values;
    reader.forEachVarint(field, [&](uint64_t raw) {
        const auto value = static_cast<int64_t>(raw);
        if (value < 0) reader.fail(field, "negative size " + std::to_string(value));
        if (values.size() >= static_cast<size_t>(options_.limits.maxRank))
            reader.fail(field, "more than " + std::to_string(options_.limits.maxRank) + " dimensions");
        values.push_back(value);
    });
    return values;
}

// Field 1 may repeat and its dimension lists are concatenated, capped at maxRank in total. Only
// the five listed element-type codes are accepted. Fields 21 and 31 each reset the flexibility, so
// whichever comes last wins. Defaults from fields 41, 51 and 61 are stored as double, and the last
// one wins.
MLMultiArrayConstraint ModelDecoder::arrayFeature(ProtoReader reader, std::optional<double>& defaultValue) {
    MLMultiArrayConstraint constraint;
    MLMultiArrayShapeConstraint flexibility;
    Field field;
    while (reader.next(field)) {
        switch (field.number) {
            case 1: {
                const std::vector<int64_t> more = int64List(reader, field);
                if (constraint.shape.size() + more.size() > static_cast<size_t>(options_.limits.maxRank))
                    reader.fail(field, "too many dimensions");
                constraint.shape.insert(constraint.shape.end(), more.begin(), more.end());
                break;
            }
            case 2: {
                const int64_t code = reader.int64Value(field);
                switch (code) {
                    case 65552:
                        constraint.dataType = MLMultiArrayDataType::float16;
                        break;
                    case 65568:
                        constraint.dataType = MLMultiArrayDataType::float32;
                        break;
                    case 65600:
                        constraint.dataType = MLMultiArrayDataType::float64;
                        break;
                    case 131104:
                        constraint.dataType = MLMultiArrayDataType::int32;
                        break;
                    case 131080:
                        constraint.dataType = MLMultiArrayDataType::int8;
                        break;
                    default:
                        reader.fail(field, "unknown multi-array data type " + std::to_string(code));
                }
                break;
            }
            case 21: {
                flexibility = {};
                flexibility.type = MLMultiArrayShapeConstraintType::enumerated;
                ProtoReader shapes = reader.message(field);
                Field entry;
                while (shapes.next(entry)) {
                    if (entry.number != 1) continue;
                    ProtoReader shape = shapes.message(entry);
                    std::vector<int64_t> dimensions;
                    Field size;
                    while (shape.next(size)) {
                        if (size.number != 1) continue;
                        const std::vector<int64_t> more = int64List(shape, size);
                        if (dimensions.size() + more.size() > static_cast<size_t>(options_.limits.maxRank))
                            shape.fail(size, "too many dimensions");
                        dimensions.insert(dimensions.end(), more.begin(), more.end());
                    }
                    flexibility.enumeratedShapes.push_back(std::move(dimensions));
                }
                break;
            }
            case 31: {
                flexibility = {};
                flexibility.type = MLMultiArrayShapeConstraintType::range;
                ProtoReader ranges = reader.message(field);
                Field entry;
                while (ranges.next(entry)) {
                    if (entry.number != 1) continue;
                    if (flexibility.sizeRangeForDimension.size() >=
                        static_cast<size_t>(options_.limits.maxRank))
                        ranges.fail(entry, "too many dimensions");
                    ProtoReader range = ranges.message(entry);
                    int64_t lower = 0;
                    int64_t upper = 0;
                    Field bound;
                    while (range.next(bound)) {
                        if (bound.number == 1) lower = range.int64Value(bound);
                        if (bound.number == 2) upper = range.int64Value(bound);
                    }
                    // [2, 1] and [-1, 5] are rejected. A negative upper bound skips the order
                    // check, so [2, -1] is accepted and passed to fromBounds as is.
                    if (lower < 0 || (upper >= 0 && upper < lower))
                        ranges.fail(entry, "invalid size range [" + std::to_string(lower) + ", " +
                                               std::to_string(upper) + "]");
                    flexibility.sizeRangeForDimension.push_back(MLSizeRange::fromBounds(lower, upper));
                }
                break;
            }
            case 41:
                defaultValue = reader.int32Value(field);
                break;
            case 51:
                defaultValue = reader.floatValue(field);
                break;
            case 61:
                defaultValue = reader.doubleValue(field);
                break;
            default:
                break;
        }
    }
    // An empty enumerated or range list falls back to unspecified. This guarantees that front()
    // below only runs when at least one enumerated shape exists.
    if (flexibility.type == MLMultiArrayShapeConstraintType::enumerated &&
        flexibility.enumeratedShapes.empty())
        flexibility.type = MLMultiArrayShapeConstraintType::unspecified;
    if (flexibility.type == MLMultiArrayShapeConstraintType::range &&
        flexibility.sizeRangeForDimension.empty())
        flexibility.type = MLMultiArrayShapeConstraintType::unspecified;
    // Without a fixed shape, the default shape is the first enumerated shape or the lower bound of
    // each range. For example, ranges [1, 10] and [3, 3] give [1, 3].
    if (constraint.shape.empty()) {
        if (flexibility.type == MLMultiArrayShapeConstraintType::enumerated) {
            constraint.shape = flexibility.enumeratedShapes.front();
        } else if (flexibility.type == MLMultiArrayShapeConstraintType::range) {
            for (const MLSizeRange& range : flexibility.sizeRangeForDimension)
                constraint.shape.push_back(range.lowerBound());
        }
    }
    constraint.shapeConstraint = std::move(flexibility);
    return constraint;
}

}  // namespace platform::ml::package::decoding
