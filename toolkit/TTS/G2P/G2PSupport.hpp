#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

/// What the two neural grapheme-to-phoneme models share: the process-wide registry of weak
/// references, the asset folder, model loading, greedy argmax and the encoder's length bound.
namespace tessaphone::G2PSupport {

/// The registry key of a models directory: the directory (or <synthesis cache folder>/Models when
/// absent) with "." and ".." removed and links resolved. Empty when the cache folder cannot be made.
std::string registryKey(const std::optional<std::filesystem::path>& directory);

/// <models directory>/kokoro; the default models directory needs the cache folder, whose creation
/// error propagates.
std::filesystem::path kokoroDirectory(const std::optional<std::filesystem::path>& directory);

/// Loads a compiled bundle with the compute units set to CPU only; the runtime's error propagates.
std::shared_ptr<platform::ml::MLModel> loadCpuOnly(const std::filesystem::path& bundle);

/// Whether an environment variable named "CI" exists, whatever its value.
bool runningInCI();

/// The index of the highest score at [0, row, k] of logits [1, n, V]: strictly greater replaces,
/// starting from minus infinity, so the lowest index wins ties; 0 when V is 0.
int64_t argmaxOfRow(const platform::ml::MLMultiArray& logits, int64_t row);

/// The largest length the model's input `name` accepts along its last dimension, when the model
/// declares a bound (a range or a list of shapes); absent when it declares none.
std::optional<int64_t> declaredLengthBound(const platform::ml::MLModel& model, const std::string& name);

/// A [1, n] int32 array of the ids.
std::shared_ptr<platform::ml::MLMultiArray> int32Row(const std::vector<int64_t>& ids);

/// Weak references to models, one per key, under one lock held only for look-up, pruning and the
/// construction of a new model (which must touch no file).
template <class Model>
class WeakRegistry {
public:
    std::shared_ptr<Model> obtain(const std::string& key, const std::function<std::shared_ptr<Model>()>& make) {
        std::lock_guard guard(lock_);
        if (auto found = entries_.find(key); found != entries_.end())
            if (auto model = found->second.lock()) return model;
        std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
        auto model = make();
        entries_[key] = model;
        return model;
    }

private:
    std::mutex lock_;
    std::unordered_map<std::string, std::weak_ptr<Model>> entries_;
};

/// The live model of the directory's registry key, else a new one made for the directory (keeping the
/// caller's spelling) and registered; one registry per model type.
template <class Model>
std::shared_ptr<Model> sharedModel(const std::optional<std::filesystem::path>& directory) {
    static WeakRegistry<Model> registry;
    const auto key = registryKey(directory);
    return registry.obtain(key, [&] { return std::make_shared<Model>(directory); });
}

}  // namespace tessaphone::G2PSupport
