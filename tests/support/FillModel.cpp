/*
 * Builds a model bundle whose program only fills each requested output with a constant, then loads
 * it. Each output becomes one fill statement, and the output names are joined with ", " as the
 * program's results.
 */
#include "tests/support/FillModel.hpp"

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

std::shared_ptr<platform::ml::MLModel> fillModel(const std::filesystem::path& bundle, const std::string& parameters,
                                                 const std::vector<FillOutput>& outputs) {
    writeToneBundleMarker(bundle);
    std::string statements;
    std::string results;
    for (const auto& output : outputs) {
        // The tensor type follows the value's prefix: "fp16(nan)" gives fp16, and anything else
        // gives fp32.
        const std::string type = output.value.rfind("fp16", 0) == 0 ? "fp16" : "fp32";
        const std::string shape = platform::ml::formatShape(output.shape);
        statements += "        tensor<" + type + ", " + shape + "> " + output.name + " = fill(shape = tensor<int32, [" +
                      std::to_string(output.shape.size()) + "]>(" + shape + "), value = " + output.value +
                      ")[name = string(\"" + output.name + "\")];\n";
        results += (results.empty() ? "" : ", ") + output.name;
    }
    // No blobs are added, so the weight file is forced to exist and holds only its 64-byte header.
    MlBundleWriter(bundle).write(toneProgram(parameters, statements, results), true);
    return platform::ml::MLModel::load(bundle);
}

}  // namespace tessaphone::testing
