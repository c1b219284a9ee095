/*
 * Turns a program function's `FlexibleShapeInformation` attribute into per-input shape
 * descriptions and merges them into a model description whose metadata.json left shapes open.
 * readFlexibleShapeInformation walks the attribute's nested named entries, keeps only the
 * defaultShapes, enumeratedShapes and rangeDims sections, and logs and skips anything it cannot
 * read instead of failing. fittedToDeclaredShape drops whatever part of one input's result its
 * declared type forbids. applyFlexibleShapeInformation takes a map like the one read here and
 * fills only the gaps recorded in MetadataShapeGaps; where both sources give accepted shapes,
 * metadata.json wins.
 */
#include "platform/ml/FlexibleShapeInformation.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/log/SystemLogger.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/program/Function.hpp"

namespace platform::ml {

namespace {

using program::Type;
using program::Value;

using Entries = std::vector<std::pair<std::string, const Value*>>;
using Rows = std::vector<std::vector<int64_t>>;

/// Beyond this a shape is not a plausible model input (the interpreter's own rank limit).
constexpr size_t kMaxRank = 16;
/// Nesting followed when looking for named entries.
constexpr int kMaxDepth = 8;

// Built on first use and shared by every logging call in this file.
const log::SystemLogger& logger() {
    static const log::SystemLogger instance("platform.ml", "FlexibleShapeInformation");
    return instance;
}

// Section names are matched through this, so "DefaultShapes" and "defaultshapes" both select the
// same section; the unsigned char cast keeps std::tolower defined for bytes above 127.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string shapeText(const std::vector<int64_t>& shape) {
    return formatShape(shape);
}

/// Named entries: a dict with string keys, a (name, value) pair, or tuples/lists of those.
void collectEntries(const Value& value, Entries& entries, int depth = 0) {
    // Bounds the recursion below, so deeply nested tuples end the search quietly instead of
    // growing the stack.
    if (depth > kMaxDepth) return;
    if (value.type.kind == Type::Kind::dict) {
        // A dict's elements alternate key, value; `i + 1 <` drops a trailing unpaired element, and
        // pairs whose key is not a string are skipped. A dict's values are not searched further.
        for (size_t i = 0; i + 1 < value.elements.size(); i += 2)
            if (auto key = value.elements[i].stringValue())
                entries.emplace_back(*key, &value.elements[i + 1]);
        return;
    }
    if (value.type.kind != Type::Kind::tuple && value.type.kind != Type::Kind::list) return;
    // A two-element tuple or list whose first element is a string counts as one named entry and is
    // not searched further; anything else is searched element by element one level deeper.
    if (value.elements.size() == 2) {
        if (auto key = value.elements[0].stringValue()) {
            entries.emplace_back(*key, &value.elements[1]);
            return;
        }
    }
    for (const Value& element : value.elements)
        collectEntries(element, entries, depth + 1);
}

/// An integer vector: an integer tensor of rank 0 or 1, or a tuple/list of integer scalars.
std::optional<std::vector<int64_t>> integers(const Value& value) {
    std::vector<int64_t> numbers;
    if (value.hasData()) {
        // Only integer tensors of rank 0 or 1 qualify, so a scalar gives a one-element vector.
        if (!program::isInteger(value.tensor.dataType()) || value.tensor.rank() > 1) return std::nullopt;
        for (int64_t i = 0; i < value.tensor.elementCount(); ++i)
            numbers.push_back(value.tensor.elementAsInt64(i));
    } else if (value.type.kind == Type::Kind::tuple || value.type.kind == Type::Kind::list) {
        // Each element must be an integer tensor holding exactly one value; an empty tuple or list
        // gives an empty vector.
        for (const Value& element : value.elements) {
            if (!element.hasData() || !program::isInteger(element.tensor.dataType()) ||
                element.tensor.elementCount() != 1)
                return std::nullopt;
            numbers.push_back(element.tensor.elementAsInt64(0));
        }
    } else {
        return std::nullopt;
    }
    // Longer than the rank limit is rejected, so [] up to 16 numbers pass.
    if (numbers.size() > kMaxRank) return std::nullopt;
    return numbers;
}

/// A list of integer vectors: a rank-2 integer tensor, a tuple/list of vectors, or named vectors.
std::optional<Rows> rows(const Value& value) {
    Rows result;
    if (value.hasData()) {
        const program::Tensor& tensor = value.tensor;
        // Columns are dimensions, so more than kMaxRank columns cannot be a shape list.
        if (!program::isInteger(tensor.dataType()) || tensor.rank() != 2 ||
            tensor.shape()[1] > static_cast<int64_t>(kMaxRank))
            return std::nullopt;
        for (int64_t r = 0; r < tensor.shape()[0]; ++r) {
            std::vector<int64_t> row;
            for (int64_t c = 0; c < tensor.shape()[1]; ++c)
                row.push_back(tensor.elementAsInt64(r * tensor.shape()[1] + c));
            result.push_back(std::move(row));
        }
        return result;
    }
    // An empty tuple or list passes as an empty list of rows; if any element is not an integer
    // vector, the value is retried below as named entries.
    if (value.type.kind == Type::Kind::tuple || value.type.kind == Type::Kind::list) {
        bool all = true;
        for (const Value& element : value.elements) {
            auto row = integers(element);
            if (!row) {
                all = false;
                break;
            }
            result.push_back(std::move(*row));
        }
        if (all) return result;
    }
    // Named vectors lose their names and keep the order collectEntries found them in.
    Entries named;
    collectEntries(value, named);
    if (named.empty()) return std::nullopt;
    result.clear();
    for (const auto& [name, shape] : named) {
        auto row = integers(*shape);
        if (!row) return std::nullopt;
        result.push_back(std::move(*row));
    }
    return result;
}

// Zero sizes are allowed; only negative sizes make a shape invalid.
bool validShape(const std::vector<int64_t>& shape) {
    return std::all_of(shape.begin(), shape.end(), [](int64_t size) { return size >= 0; });
}

std::optional<std::vector<MLSizeRange>> ranges(const Value& value) {
    auto pairs = rows(value);
    // Each row is one dimension as [lower, upper], so the row count is the rank.
    if (!pairs || pairs->empty() || pairs->size() > kMaxRank) return std::nullopt;
    std::vector<MLSizeRange> result;
    for (const auto& pair : *pairs) {
        if (pair.size() != 2) return std::nullopt;
        const int64_t lower = pair[0];
        const int64_t upper = pair[1];
        // A negative upper bound means unbounded: [[1, 1], [1, -1]] gives a first dimension of
        // exactly 1 and a second of 1 or more, while [3, 2] or [-1, 4] rejects the whole value.
        if (lower < 0 || (upper >= 0 && upper < lower)) return std::nullopt;
        result.push_back(MLSizeRange::fromBounds(lower, upper));
    }
    return result;
}

void ignored(const std::string& function, const std::string& what) {
    logger().log(log::LogType::info,
                 "FlexibleShapeInformation of function " + function + ": ignored " + what);
}

}  // namespace

// Returns inputs keyed by name that carry a default shape, an accepted-shape constraint, or both;
// with no such attribute the map is empty.
std::map<std::string, FlexibleInputShape> readFlexibleShapeInformation(const program::Function& function) {
    std::map<std::string, FlexibleInputShape> shapes;
    const Value* attribute = nullptr;
    // When several attributes share the name, the loop leaves the last one.
    for (const auto& named : function.attributes)
        if (named.name == "FlexibleShapeInformation") attribute = &named.value;
    if (attribute == nullptr) return shapes;

    Entries sections;
    collectEntries(*attribute, sections);
    // Logged but not returned early: the loop below simply has nothing to visit.
    if (sections.empty()) ignored(function.name, "a value of type " + program::toString(attribute->type));
    for (const auto& [sectionName, section] : sections) {
        const std::string kind = lowercase(sectionName);
        if (kind != "defaultshapes" && kind != "enumeratedshapes" && kind != "rangedims") {
            logger().log(log::LogType::debug, "FlexibleShapeInformation of function " + function.name +
                                                  ": skipped section " + sectionName);
            continue;
        }
        Entries inputs;
        collectEntries(*section, inputs);
        if (inputs.empty()) ignored(function.name, "section " + sectionName + " (no input entries)");
        for (const auto& [input, value] : inputs) {
            const std::string what = sectionName + " of input " + input;
            // operator[] creates an entry even when the value below turns out unreadable; the
            // final loop erases such empty entries.
            FlexibleInputShape& entry = shapes[input];
            if (kind == "defaultshapes") {
                auto shape = integers(*value);
                if (!shape || !validShape(*shape)) {
                    ignored(function.name, what);
                    continue;
                }
                entry.defaultShape = std::move(*shape);
            } else if (kind == "enumeratedshapes") {
                auto list = rows(*value);
                if (!list || list->empty() || !std::all_of(list->begin(), list->end(), validShape)) {
                    ignored(function.name, what);
                    continue;
                }
                // Resetting first discards any range set by an earlier rangeDims section, so
                // enumerations win whatever order the sections come in.
                entry.constraint = {};
                entry.constraint.type = MLMultiArrayShapeConstraintType::enumerated;
                entry.constraint.enumeratedShapes = std::move(*list);
            } else {
                auto dimensions = ranges(*value);
                if (!dimensions) {
                    ignored(function.name, what);
                    continue;
                }
                // The mirror of the reset above: a range never replaces an enumeration already
                // read.
                if (entry.constraint.type == MLMultiArrayShapeConstraintType::enumerated) continue;
                entry.constraint.type = MLMultiArrayShapeConstraintType::range;
                entry.constraint.sizeRangeForDimension = std::move(*dimensions);
            }
        }
    }
    // Removes inputs whose every section was ignored, so each returned entry says something.
    for (auto it = shapes.begin(); it != shapes.end();) {
        const bool empty = it->second.defaultShape.empty() &&
                           it->second.constraint.type == MLMultiArrayShapeConstraintType::unspecified;
        it = empty ? shapes.erase(it) : std::next(it);
    }
    return shapes;
}

std::optional<FlexibleInputShape> fittedToDeclaredShape(FlexibleInputShape shape,
                                                        const std::vector<int64_t>& declared,
                                                        const std::string& input) {
    // A declared size below zero accepts any size, so declared [1, -1] fits [1, 5] but not [2, 5]
    // or [1, 5, 1].
    auto fits = [&](const std::vector<int64_t>& candidate) {
        if (candidate.size() != declared.size()) return false;
        for (size_t i = 0; i < candidate.size(); ++i)
            if (declared[i] >= 0 && declared[i] != candidate[i]) return false;
        return true;
    };
    // Only the default shape is dropped here; the accepted shapes are judged on their own below.
    if (!shape.defaultShape.empty() && !fits(shape.defaultShape)) {
        logger().log(log::LogType::info, "FlexibleShapeInformation: ignored the default shape " +
                                             shapeText(shape.defaultShape) + " of input " + input +
                                             ", which its declared type does not allow");
        shape.defaultShape.clear();
    }
    MLMultiArrayShapeConstraint& constraint = shape.constraint;
    // Holds for an enumeration only if every listed shape fits; one misfit discards them all. With
    // no enumerated shapes it is vacuously true, which lets an unspecified constraint pass.
    bool allowed = std::all_of(constraint.enumeratedShapes.begin(), constraint.enumeratedShapes.end(), fits);
    // For a range the result above is replaced: ranks must match and each fixed declared size must
    // lie inside its range, e.g. declared [1, -1] with [[1, 1], [1, 448]] is allowed.
    if (constraint.type == MLMultiArrayShapeConstraintType::range) {
        allowed = constraint.sizeRangeForDimension.size() == declared.size();
        for (size_t i = 0; allowed && i < declared.size(); ++i)
            allowed = declared[i] < 0 || constraint.sizeRangeForDimension[i].contains(declared[i]);
    }
    if (!allowed) {
        logger().log(log::LogType::info, "FlexibleShapeInformation: ignored the accepted shapes of input " +
                                             input + ", which do not fit its declared type");
        constraint = {};
    }
    // Nothing usable left, so the caller gets no entry for this input at all.
    if (shape.defaultShape.empty() && constraint.type == MLMultiArrayShapeConstraintType::unspecified)
        return std::nullopt;
    return shape;
}

void applyFlexibleShapeInformation(MLModelDescription& description,
                                   const std::map<std::string, FlexibleInputShape>& programShapes,
                                   const MetadataShapeGaps& gaps, const std::string& label) {
    for (const auto& [name, program] : programShapes) {
        auto found = description.inputDescriptionsByName.find(name);
        // Program shapes naming an unknown input or one that is not a multi-array are ignored.
        if (found == description.inputDescriptionsByName.end() || !found->second.multiArrayConstraint)
            continue;
        MLMultiArrayConstraint& constraint = *found->second.multiArrayConstraint;
        const std::string input = label + ": input \"" + name + "\"";
        if (program.constraint.type != MLMultiArrayShapeConstraintType::unspecified) {
            // The program's accepted shapes are adopted only where metadata.json gave none; a
            // differing metadata constraint is kept and the disagreement is logged.
            if (gaps.withoutShapeConstraint.contains(name)) {
                constraint.shapeConstraint = program.constraint;
                logger().log(
                    log::LogType::info,
                    input + " takes its accepted shapes from the program's FlexibleShapeInformation");
            } else if (constraint.shapeConstraint.type != MLMultiArrayShapeConstraintType::unspecified &&
                       constraint.shapeConstraint != program.constraint) {
                MLMultiArrayConstraint fromProgram = constraint;
                fromProgram.shapeConstraint = program.constraint;
                logger().log(log::LogType::notice,
                             input + ": metadata.json accepts " + constraint.allowedShapesDescription() +
                                 ", the program's FlexibleShapeInformation " +
                                 fromProgram.allowedShapesDescription() + "; metadata.json wins");
            }
        }
        // A program default shape is used only where metadata.json gave none and only once some
        // accepted-shape constraint is in place, so a default paired with an unspecified
        // constraint is not applied.
        if (gaps.withoutDefaultShape.contains(name) && !program.defaultShape.empty() &&
            constraint.shapeConstraint.type != MLMultiArrayShapeConstraintType::unspecified) {
            // Checked on a copy so the real constraint changes only when the default shape lies
            // within the accepted shapes.
            MLMultiArrayConstraint candidate = constraint;
            candidate.shape = program.defaultShape;
            if (candidate.allowsShape(program.defaultShape)) {
                constraint.shape = program.defaultShape;
            } else {
                logger().log(log::LogType::info, input + ": ignored the program's default shape " +
                                                     shapeText(program.defaultShape) +
                                                     ", outside the accepted shapes");
            }
        }
        if (constraint.shape.empty()) {
            // As metadata.json's own ranges and enumerations do: the first shape, or the lower bounds.
            if (!constraint.shapeConstraint.enumeratedShapes.empty()) {
                constraint.shape = constraint.shapeConstraint.enumeratedShapes.front();
            } else {
                // An unspecified constraint has no enumerations or ranges, so the shape stays
                // empty in that case.
                for (const MLSizeRange& range : constraint.shapeConstraint.sizeRangeForDimension)
                    constraint.shape.push_back(range.lowerBound());
            }
        }
    }
}

}  // namespace platform::ml
