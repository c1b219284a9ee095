#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::ml {
class MLModel;
}

namespace tessaphone::testing {

/// One output of a fill model: its name, its shape and the constant it holds ("fp32(0)", "fp16(nan)"…).
struct FillOutput {
    std::string name;
    std::vector<int64_t> shape;
    std::string value = "fp32(0)";
};

/// Writes and loads a stateless bundle whose outputs are constant fills of the given shapes, typed by
/// their value (fp16 or fp32), with the inputs `parameters` declares accepted and ignored: a stand-in
/// for a model that returns what a real one never should.
std::shared_ptr<platform::ml::MLModel> fillModel(const std::filesystem::path& bundle, const std::string& parameters,
                                                 const std::vector<FillOutput>& outputs);

}  // namespace tessaphone::testing
