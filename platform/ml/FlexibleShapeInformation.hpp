#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/FlexibleInputShape.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MetadataShapeGaps.hpp"

namespace platform::ml::program {
struct Function;
}

/// The flexible-shape information a compiled program carries in its function attribute
/// `[FlexibleShapeInformation = …]`, and how it completes the description read from metadata.json.
///
/// The attribute's exact literal is not documented. It is read as a set of named sections —
/// `DefaultShapes`, `EnumeratedShapes`, `RangeDims` (names compared without case) — each mapping input
/// names to shapes. Sections and their input entries may be written as a `dict<string, …>` or as
/// (name, value) tuples, alone or grouped in tuples or lists, at any nesting. Shapes are integer
/// vectors (a tensor or a tuple/list of integer scalars); `EnumeratedShapes` gives a list of shapes
/// per input (a rank-2 tensor, a tuple/list of shapes, or named shapes); `RangeDims` gives one
/// [lower, upper] pair per dimension (upper -1 = unbounded). Anything else is skipped with a log line
/// (subsystem "platform.ml", category "FlexibleShapeInformation"): the attribute never makes a load fail.
///
/// Precedence (applyFlexibleShapeInformation): metadata.json governs. The program's constraint is used
/// only for an input that metadata.json marks flexible (`hasShapeFlexibility`) without a readable
/// `enumeratedShapes`/`shapeRange`, and the program's default shape only where metadata.json gives no
/// `shape`. Where both give constraints and they differ, metadata.json wins and the difference is
/// logged. Without metadata.json the program's declared types govern and the attribute is not used.
namespace platform::ml {

/// The entries of the function's FlexibleShapeInformation attribute, by input name; empty when the
/// function has none or nothing in it could be read.
std::map<std::string, FlexibleInputShape> readFlexibleShapeInformation(const program::Function& function);

/// `shape` without the parts that do not fit the input's declared shape (`declared`, -1 for a size
/// known only at run time): a default shape or constraint of another rank or with other fixed sizes is
/// dropped with a log line naming `input`. Nothing when nothing is left.
std::optional<FlexibleInputShape> fittedToDeclaredShape(FlexibleInputShape shape,
                                                        const std::vector<int64_t>& declared,
                                                        const std::string& input);

/// Completes the input descriptions with the program's flexible-shape information (`programShapes`
/// by input name), following the precedence above. `label` names the model in log lines.
void applyFlexibleShapeInformation(MLModelDescription& description,
                                   const std::map<std::string, FlexibleInputShape>& programShapes,
                                   const MetadataShapeGaps& gaps, const std::string& label);

}  // namespace platform::ml
