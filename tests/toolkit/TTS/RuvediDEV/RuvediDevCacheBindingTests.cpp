// A flow-LM step writes each layer's updated cache into the tensor the state holds (its output
// backing): with a step that appends its key and value rows by slice_update, as the engine's models
// do, the runtime updates the caches where they lie. Over several steps the outputs and caches are
// those of the copying path (the same predictions without backings, whose caches come back as new
// tensors), and the state keeps its tensors.
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator+Pocket.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Synth = RuvediDevSynthesizer;

// Number of cache layers both in the written model and in the state; each layer adds a cache
// input, a position input and two outputs.
constexpr int64_t layers = 2;

/// Layer i writes key row (i + 1)·s and value row −s at its position (s the sequence tiled to 1024),
/// with two slice_updates of its cache; "transformer_out" sums layer 1's keys over the positions and
/// "eos_logit" is the position.
void writeAppendingFlowStep(const std::filesystem::path& bundle) {
    // Key and value halves on axis 0, 512 positions, and 16 × 64 = 1024 floats per row: the size
    // of one tiled sequence.
    const std::string cache = "tensor<fp32, [2, 1, 512, 16, 64]>";
    // Starts from the shared flow-step head, then appends each layer's parameters, inputs, outputs
    // and results to it.
    auto [parameters, inputs, outputs, results] = testing::PocketToneModels::flowStepHead();
    std::string s;
    // Appends one named operation to the program text, naming each value after its variable.
    auto line = [&s](const std::string& type, const std::string& name, const std::string& call) {
        s += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
    };
    // Tiling the 32-float sequence 32 times gives the 1024 floats of one cache row.
    line("tensor<fp32, [1, 1, 1024]>", "row", "tile(reps = tensor<int32, [3]>([1, 1, 32]), x = sequence)");
    line("tensor<fp32, [1, 1, 1, 16, 64]>", "row5",
         "reshape(shape = tensor<int32, [5]>([1, 1, 1, 16, 64]), x = row)");
    line("tensor<fp32, [1, 1, 1, 16, 64]>", "vrow", "mul(x = row5, y = fp32(-1))");
    std::string last;
    for (int64_t i = 0; i < layers; ++i) {
        const std::string l = std::to_string(i);
        // Layer 0 writes new_cache_1_x and layer 1 writes new_cache_3_x; the layer keys are later
        // discovered from these output names.
        const std::string updated = "new_cache_" + std::to_string(2 * i + 1) + "_x";
        parameters += ", " + cache + " cache" + l + ", tensor<fp32, [1]> position" + l;
        line("tensor<fp32, [1, 1, 1, 16, 64]>", "krow" + l,
             "mul(x = row5, y = fp32(" + std::to_string(i + 1) + "))");
        // The float position is cast to an integer index, and pe is one past it, so each slice
        // covers exactly one position.
        line("tensor<int32, [1]>", "p" + l, "cast(dtype = string(\"int32\"), x = position" + l + ")");
        line("tensor<int32, [1]>", "pe" + l, "add(x = p" + l + ", y = int32(1))");
        // half 0 selects the key plane and 1 the value plane: begin is [half, 0, p, 0, 0] and end
        // is [half+1, 1, p+1, 16, 64].
        for (const auto& [part, half] : {std::pair<std::string, int>{"k", 0}, {"v", 1}}) {
            line("tensor<int32, [5]>", part + "b" + l,
                 "concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [2]>([" +
                     std::to_string(half) + ", 0]), p" + l + ", tensor<int32, [2]>([0, 0])))");
            line("tensor<int32, [5]>", part + "e" + l,
                 "concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [2]>([" +
                     std::to_string(half + 1) + ", 1]), pe" + l + ", tensor<int32, [2]>([16, 64])))");
        }
        // The value update reads the result of the key update, so the layer's output cache holds
        // both new rows.
        line(cache, "ck" + l,
             "slice_update(begin = kb" + l + ", end = ke" + l + ", update = krow" + l + ", x = cache" + l +
                 ")");
        line(cache, updated,
             "slice_update(begin = vb" + l + ", end = ve" + l + ", update = vrow, x = ck" + l + ")");
        // Each layer also returns its position plus one, the position for the next step.
        line("tensor<fp32, [1]>", "var_" + std::to_string(10 + i), "add(x = position" + l + ", y = fp32(1))");
        results += ", " + updated + ", var_" + std::to_string(10 + i);
        inputs.push_back({"cache" + l, "Float32", {2, 1, 512, 16, 64}});
        inputs.push_back({"position" + l, "Float32", {1}});
        outputs.push_back({updated, "Float32", {2, 1, 512, 16, 64}});
        outputs.push_back({"var_" + std::to_string(10 + i), "Float32", {1}});
        last = updated;
    }
    // Takes the key plane of the last layer written (layer 1) and sums it over all 512 positions.
    line("tensor<fp32, [1, 1, 512, 16, 64]>", "keys",
         "slice_by_index(begin = tensor<int32, [5]>([0, 0, 0, 0, 0]), end = tensor<int32, [5]>([1, 1, 512, "
         "16, 64]), x = " +
             last + ")");
    line("tensor<fp32, [1, 1, 1, 16, 64]>", "key_sum",
         "reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = bool(true), x = keys)");
    line("tensor<fp32, [1, 1, 1024]>", "transformer_out",
         "reshape(shape = tensor<int32, [3]>([1, 1, 1024]), x = key_sum)");
    // eos_logit echoes layer 0's position.
    line("tensor<fp32, [1, 1, 1]>", "eos_logit",
         "reshape(shape = tensor<int32, [3]>([1, 1, 1]), x = position0)");
    // Wraps the operations in a main function with the gathered parameters and results, and writes
    // matching metadata so the bundle can be loaded.
    testing::MlBundleWriter(bundle).write("program(1.3)\n{\n    func main<ios18>(" + parameters + ") {\n" +
                                          s + "    } -> (" + results + ");\n}\n");
    testing::writeMinimalMlMetadata(bundle, inputs, outputs);
}

TEST(RuvediDevCacheBinding, CachesUpdatedInPlaceEqualTheCopyingPath) {
    testing::TemporaryDirectory folder;
    writeAppendingFlowStep(folder.path() / "flowlm_step.mlmodelc");
    const auto model = MLModel::load(folder.path() / "flowlm_step.mlmodelc");
    const auto keys =
        RuvediDevLayerKeys::discover(*model, RuvediDevLayerKeys::ModelKind::flowLM, layers, "flowlm_step");

    // Three cached positions per layer, filled with the pattern (7j + i) mod 11 − 5, which lies in
    // −5..5 and differs between layers.
    RuvediDevVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 3;
    for (int64_t i = 0; i < layers; ++i) {
        // 3 × 2048 floats, 2048 being the key and value rows of one position.
        std::vector<float> rows(3 * 2048);
        for (std::size_t j = 0; j < rows.size(); ++j)
            rows[j] = static_cast<float>((j * 7 + static_cast<std::size_t>(i)) % 11) - 5.0F;
        snapshot.layers.push_back({rows, 3});
    }
    // Two states from the same snapshot: bound goes through runFlowLMStep, copied through a plain
    // prediction.
    auto bound = Synth::kvCacheStateFromSnapshot(snapshot, layers, false);
    auto copied = Synth::kvCacheStateFromSnapshot(snapshot, layers, false);
    // Copies the shared pointers, so later checks can tell whether the state still holds the same
    // tensor objects.
    const auto tensors = bound.caches;
    auto bos = std::make_shared<MLMultiArray>(std::vector<int64_t>{32}, MLMultiArrayDataType::float32);
    // Four steps move the position from 3 to 7, and after each one both paths must agree.
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        auto sequence =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 32}, MLMultiArrayDataType::float32);
        // Element i is 0.5·(step+1) + 0.01·i, so every step writes a different row.
        for (int64_t i = 0; i < 32; ++i)
            sequence->setValue(i, 0.5 * static_cast<double>(step + 1) + 0.01 * static_cast<double>(i));
        const auto result = Synth::runFlowLMStep(sequence, bos, bound, *model, keys);

        // The copying path: the same prediction without backings.
        Synth::Inputs inputs;
        // The copying path passes the same sequence, bos and caches as plain inputs and reads the
        // caches back as new tensors.
        inputs["sequence"] = platform::ml::MLFeatureValue(sequence);
        inputs["bos_emb"] = platform::ml::MLFeatureValue(bos);
        Synth::addCacheInputs(inputs, copied, layers);
        const auto output = model->prediction(platform::ml::MLDictionaryFeatureProvider(std::move(inputs)));
        const auto expected = output->featureValue("transformer_out")->multiArrayValue();
        Synth::extractCacheOutputs(*output, copied, keys, "flowlm_step");

        ASSERT_EQ(result.transformerOut->count(), 1024);
        EXPECT_EQ(0, std::memcmp(result.transformerOut->dataPointer(), expected->dataPointer(),
                                 1024 * sizeof(float)));
        // The snapshot starts at 3 and each step adds one, so after step 0 the position is 4.
        EXPECT_EQ(Synth::kvCachePosition(bound), 4 + step);
        for (std::size_t i = 0; i < static_cast<std::size_t>(layers); ++i) {
            // Updating in place must leave the very same tensor objects in the bound state, while
            // the copying path has replaced its own.
            EXPECT_EQ(bound.caches[i], tensors[i]) << "layer " << i << " got a new tensor";
            EXPECT_NE(copied.caches[i], tensors[i]);
            // Compares whole caches byte for byte: count floats of 4 bytes each.
            EXPECT_EQ(0, std::memcmp(bound.caches[i]->dataPointer(), copied.caches[i]->dataPointer(),
                                     static_cast<std::size_t>(bound.caches[i]->count()) * sizeof(float)))
                << "layer " << i;
        }
    }
    // The last step's value row of layer 1 is −s, at position 6.
    EXPECT_FLOAT_EQ(static_cast<float>(bound.caches[1]->value(512 * 1024 + 6 * 1024 + 33)),
                    -(0.5F * 4 + 0.01F));
}

}  // namespace
}  // namespace tessaphone
