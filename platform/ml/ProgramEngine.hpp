#pragma once

#include <memory>

#include "platform/ml/ModelEngine.hpp"

/// The engine that runs compiled ML-program bundles on the CPU interpreter
/// (platform/ml/program): it loads the bundle's program once, plans the
/// requested function (or the default one) and runs it for every prediction.
/// It is the factory MLModel uses unless another one is installed.
///
/// Program errors become MLModelError: an operation or feature the
/// interpreter does not support is `unsupportedOperation` (its message names
/// the operation), a malformed program or weight file is
/// `invalidDescription`, a refused input `invalidInput`, a failure while
/// running `internal`.
///
/// Classifiers: a function result that is a rank-0 string or int64 (a `classify` label) comes back as
/// a string or int64 feature value, and a `dict<K, fp64>` result (a `classify`'s probabilities, an fp64
/// vector inside the interpreter) as a dictionary feature keyed by that operation's class labels
/// (string- or int64-keyed). The signature names them as the predicted feature and probabilities.
/// The function's FlexibleShapeInformation attribute is handed over with the inputs it names.
namespace platform::ml {

std::unique_ptr<ModelEngine> makeProgramEngine(const ModelEngineLoadRequest& request);

}  // namespace platform::ml
