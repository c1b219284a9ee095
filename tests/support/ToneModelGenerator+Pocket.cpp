// Stand-in Pocket conditioner and flow-LM step bundles (see the Pocket section of ToneModelGenerator.hpp).

#include <string>
#include <vector>

#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

namespace {

const std::string cacheType = "tensor<fp32, [2, 1, 512, 16, 64]>";
const std::vector<int64_t> cacheShape = {2, 1, 512, 16, 64};

void statement(std::string& s, const std::string& type, const std::string& name, const std::string& call) {
    s += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

/// Cache and position parameters, features and the statements advancing them by `growth` and `step`.
void appendLayers(std::string& parameters, std::string& s, std::string& results, std::vector<MlFeature>& inputs,
                  std::vector<MlFeature>& outputs, int64_t layers, const std::string& growth,
                  const std::string& step) {
    for (int64_t i = 0; i < layers; ++i) {
        const std::string layer = std::to_string(i);
        const std::string cacheOut = "new_cache_" + std::to_string(2 * i + 1) + "_x";
        const std::string positionOut = "var_" + std::to_string(10 + i);
        parameters += ", " + cacheType + " cache" + layer + ", tensor<fp32, [1]> position" + layer;
        statement(s, cacheType, cacheOut, "add(x = cache" + layer + ", y = " + growth + ")");
        statement(s, "tensor<fp32, [1]>", positionOut, "add(x = position" + layer + ", y = " + step + ")");
        results += ", " + cacheOut + ", " + positionOut;
        inputs.push_back({"cache" + layer, "Float32", cacheShape});
        inputs.push_back({"position" + layer, "Float32", {1}});
        outputs.push_back({cacheOut, "Float32", cacheShape});
        outputs.push_back({positionOut, "Float32", {1}});
    }
}

}  // namespace

void PocketToneModels::writeConditioner(const std::filesystem::path& bundle, int64_t layers, bool batched) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    const int64_t rows = batched ? 256 : 1;
    const std::string conditioningType = "tensor<fp32, [1, " + std::to_string(rows) + ", 1024]>";
    std::string parameters = conditioningType + " conditioning";
    std::vector<MlFeature> inputs = {{"conditioning", "Float32", {1, rows, 1024}}};
    std::vector<MlFeature> outputs;
    std::string s;
    statement(s, "tensor<fp32, [1, 1, 1]>", "total",
              "reduce_sum(axes = tensor<int32, [3]>([0, 1, 2]), keep_dims = bool(true), x = conditioning)");
    statement(s, "tensor<fp32, [1]>", "growth", "reshape(shape = tensor<int32, [1]>([1]), x = total)");
    if (batched) {
        parameters += ", tensor<fp32, [1]> valid_len";
        inputs.push_back({"valid_len", "Float32", {1}});
    }
    std::string results;
    appendLayers(parameters, s, results, inputs, outputs, layers, "growth", batched ? "valid_len" : "fp32(1)");
    writer.write(toneProgram(parameters, s, results.substr(2)), true);
    writeMinimalMlMetadata(bundle, inputs, outputs);
}

void PocketToneModels::writeFlowStep(const std::filesystem::path& bundle, int64_t layers) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    std::string parameters = "tensor<fp32, [1, 1, 32]> sequence, tensor<fp32, [1, 32]> bos_emb";
    std::vector<MlFeature> inputs = {{"sequence", "Float32", {1, 1, 32}}, {"bos_emb", "Float32", {1, 32}}};
    std::vector<MlFeature> outputs = {{"transformer_out", "Float32", {1, 1, 1024}},
                                      {"eos_logit", "Float32", {1, 1, 1}}};
    std::string s;
    statement(s, "tensor<fp32, [1, 1, 1024]>", "transformer_out",
              "tile(reps = tensor<int32, [3]>([1, 1, 32]), x = sequence)");
    statement(s, "tensor<fp32, [1, 1, 1]>", "sequence_sum",
              "reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = bool(true), x = sequence)");
    statement(s, "tensor<fp32, [1, 1]>", "bos_sum",
              "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = bos_emb)");
    statement(s, "tensor<fp32, [1, 1, 1]>", "eos_logit", "add(x = sequence_sum, y = bos_sum)");
    std::string results = ", transformer_out, eos_logit";
    appendLayers(parameters, s, results, inputs, outputs, layers, "fp32(1)", "fp32(1)");
    writer.write(toneProgram(parameters, s, results.substr(2)), true);
    writeMinimalMlMetadata(bundle, inputs, outputs);
}

void PocketToneModels::writeStateful(const std::filesystem::path& bundle, int64_t layers) {
    const std::string stateType = "tensor<fp16, [1, 512, 16, 64]>";
    std::string states;
    for (int64_t i = 0; i < layers; ++i) {
        for (const char* kind : {"k_cache", "v_cache"}) states += ", state<" + stateType + "> " + kind + std::to_string(i);
    }
    auto grow = [&](std::string& s, const std::string& growth) {
        for (int64_t i = 0; i < layers; ++i) {
            for (const std::string kind : {"k_cache", "v_cache"}) {
                const std::string name = kind + std::to_string(i);
                statement(s, stateType, name + "_old", "read_state(input = " + name + ")");
                statement(s, stateType, name + "_new", "add(x = " + name + "_old, y = " + growth + ")");
                s += "        write_state(data = " + name + "_new, input = " + name + ")[name = string(\"" + name +
                     "_write\")];\n";
            }
        }
    };
    std::string prefill;
    statement(prefill, "tensor<fp16, [1]>", "growth", "cast(dtype = string(\"fp16\"), x = valid_len)");
    grow(prefill, "growth");
    statement(prefill, "tensor<fp32, [1]>", "new_position", "add(x = position, y = valid_len)");
    std::string generate;
    grow(generate, "fp16(1)");
    statement(generate, "tensor<fp32, [1, 32]>", "flat_sequence",
              "reshape(shape = tensor<int32, [2]>([1, 32]), x = sequence)");
    statement(generate, "tensor<fp32, [1, 32]>", "latent_final", "add(x = flat_sequence, y = latent_in)");
    statement(generate, "tensor<fp32, [1]>", "is_eos", "identity(x = position)");
    const std::string program =
        "program(1.3)\n{\n    func prefill<ios18>(tensor<fp32, [1, 256, 1024]> conditioning, tensor<fp32, [1]> valid_len, "
        "tensor<fp32, [1]> position" + states + ") {\n" + prefill + "    } -> (new_position);\n"
        "    func generate<ios18>(tensor<fp32, [1, 1, 32]> sequence, tensor<fp32, [1, 32]> latent_in, "
        "tensor<fp32, [1]> position" + states + ") {\n" + generate + "    } -> (latent_final, is_eos);\n}\n";
    MlBundleWriter(bundle).write(program, true);
}

}  // namespace tessaphone::testing
