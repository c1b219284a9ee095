#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace platform::ml {
class MLModel;
}

namespace tessaphone {

class NeuTtsBpeTokenizer;

/// The loaded NeuTTS model set: the prompt prefill language model (compute units: all), the stateful
/// single-token decoder (CPU and GPU), the codec decoder (CPU and Neural Engine), the tokenizer and
/// the model folder <root>/neutts-2e they came from, with the four speaker references in its
/// "samples" folder. Immutable; copies share everything.
struct NeuTtsModels {
    std::shared_ptr<platform::ml::MLModel> prefill;
    std::shared_ptr<platform::ml::MLModel> decode;
    std::shared_ptr<platform::ml::MLModel> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    /// `directory` is the models root (the parent of the model folder); absent, the TTS models root.
    /// When any model, "tokenizer.json" or speaker reference is missing, downloads the repository
    /// (the progress handler sees that download only) and then fetches each missing reference
    /// "samples/<speaker>.json" from the repository's main revision. Then loads the three models and
    /// reads the tokenizer. Errors of the hub, the fetches, the runtime and the tokenizer pass
    /// through; references already written stay.
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                             const ProgressHandler& progressHandler = {});
};

}  // namespace tessaphone
