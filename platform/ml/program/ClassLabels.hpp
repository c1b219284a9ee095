#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/Operation.hpp"

/// The class labels of a `classify` operation, read from its `classes` parameter.
///
/// `classes` must be a list literal (`list<string, 3>(["a", "b", "c"])`, or with
/// integer elements) written in the argument list or, leniently, as an attribute.
/// Integer labels of any width become int64 labels. The list must hold at least
/// one label and no label twice (the probabilities come back keyed by label).
///
/// The kernel and the model API both read the labels through this helper: the
/// kernel to produce the predicted label, the API to key the probabilities it
/// receives as a plain fp64 vector in label order.
namespace platform::ml::program {

struct ClassLabels {
    /// DataType::string or DataType::int64.
    DataType dataType = DataType::string;
    std::vector<std::string> strings;  ///< string labels
    std::vector<int64_t> integers;     ///< int64 labels

    size_t size() const { return dataType == DataType::string ? strings.size() : integers.size(); }
};

/// The labels of `operation` (a classify). Throws ProgramError (invalidProgram, subject
/// empty) when `classes` is missing, not a list literal of strings or integers, empty
/// or repeats a label.
ClassLabels classLabelsOf(const Operation& operation);

}  // namespace platform::ml::program
