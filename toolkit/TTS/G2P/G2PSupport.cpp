/*
 * Helpers shared by both neural grapheme-to-phoneme models: resolving the models directory and its
 * registry key, CPU-only model loading, the CI switch, greedy argmax over decoder logits, the
 * encoder's declared input length, and int32 id rows. The functions keep no state of their own.
 * registryKey feeds the weak registry, so paths spelled differently that reach one folder share a
 * single model.
 */
#include "toolkit/TTS/G2P/G2PSupport.hpp"

#include <cstdlib>
#include <limits>

#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace tessaphone::G2PSupport {

namespace {

std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory) {
    // The default root needs the cache folder, and an error from TtsCacheDirectory::ensure
    // creating it propagates.
    return directory ? *directory : TtsCacheDirectory::ensure() / "Models";
}

}  // namespace

std::string registryKey(const std::optional<std::filesystem::path>& directory) {
    std::filesystem::path root;
    try {
        root = modelsRoot(directory);
    } catch (...) {
        // A failing default root gives the empty key instead of an exception; the model's later
        // load calls modelsRoot again and raises the error there.
        return {};
    }
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(root, error);
    // weakly_canonical resolves the part of the path that exists and keeps the rest. On error the
    // raw path is used, so only lexical normalisation applies.
    if (error) resolved = root;
    resolved = resolved.lexically_normal();
    // "a/x/.." normalises to "a/": the same folder as "a".
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved.string();
}

std::filesystem::path kokoroDirectory(const std::optional<std::filesystem::path>& directory) {
    return modelsRoot(directory) / "kokoro";
}

std::shared_ptr<platform::ml::MLModel> loadCpuOnly(const std::filesystem::path& bundle) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    return platform::ml::MLModel::load(bundle, configuration);
}

bool runningInCI() { return std::getenv("CI") != nullptr; }

int64_t argmaxOfRow(const platform::ml::MLMultiArray& logits, int64_t row) {
    const auto& shape = logits.shape();
    const int64_t v = shape.empty() ? 0 : shape.back();
    int64_t best = 0;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (int64_t k = 0; k < v; ++k) {
        // The index assumes logits of shape [1, n, V], with the row fixed and only k varying; for
        // example, scores 0.1, 0.5, 0.5 give 1.
        const int64_t index[3] = {0, row, k};
        const auto score = static_cast<float>(logits.value(std::span<const int64_t>(index, 3)));
        if (score > bestScore) {
            bestScore = score;
            best = k;
        }
    }
    return best;
}

std::optional<int64_t> declaredLengthBound(const platform::ml::MLModel& model, const std::string& name) {
    const auto& inputs = model.description().inputDescriptionsByName;
    const auto found = inputs.find(name);
    if (found == inputs.end() || !found->second.multiArrayConstraint) return std::nullopt;
    const auto& constraint = found->second.multiArrayConstraint->shapeConstraint;
    using Type = platform::ml::MLMultiArrayShapeConstraintType;
    if (constraint.type == Type::range && !constraint.sizeRangeForDimension.empty()) {
        const auto& range = constraint.sizeRangeForDimension.back();
        // Only the last dimension's range is read, and an unbounded range means there is no length
        // check.
        if (range.isUnbounded()) return std::nullopt;
        return range.upperBound();
    }
    if (constraint.type == Type::enumerated && !constraint.enumeratedShapes.empty()) {
        // For enumerated shapes, the bound is the largest last dimension among them: [1,32] and
        // [1,64] give 64, and shapes that are all empty give 0.
        int64_t largest = 0;
        for (const auto& shape : constraint.enumeratedShapes)
            if (!shape.empty()) largest = std::max(largest, shape.back());
        return largest;
    }
    return std::nullopt;
}

std::shared_ptr<platform::ml::MLMultiArray> int32Row(const std::vector<int64_t>& ids) {
    auto array = std::make_shared<platform::ml::MLMultiArray>(
        std::vector<int64_t>{1, static_cast<int64_t>(ids.size())}, platform::ml::MLMultiArrayDataType::int32);
    auto* data = static_cast<int32_t*>(array->dataPointer());
    // Each id is narrowed to int32 with no range check.
    for (size_t i = 0; i < ids.size(); ++i) data[i] = static_cast<int32_t>(ids[i]);
    return array;
}

}  // namespace tessaphone::G2PSupport
