#pragma once

#include <filesystem>
#include <optional>

#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxModelSet.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

namespace tessaphone {

class ChatterboxTokenizer;

/// The loaded Chatterbox multilingual model set: four compiled models (prefill, stateful decode,
/// flow, vocoder, all on CPU and GPU), the tokenizer, the embedding tables and the built-in voice,
/// from <base>/chatterbox-multilingual. Immutable; copies share the models and the tokenizer.
struct ChatterboxModels : ChatterboxModelSet<ChatterboxTokenizer, ChatterboxTables> {
    /// Makes sure the seven files are in <directory or the TTS models root>/chatterbox-multilingual
    /// (downloading the repository when one is missing, then fetching the three auxiliary files one by
    /// one), loads the models and reads the auxiliary files. Auxiliary files that fail to read are
    /// deleted, fetched and read once more, except in offline mode and on cancellation. Errors of the
    /// hub, the runtime and the readers pass through unchanged.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const ProgressHandler& progressHandler = {});
};

}  // namespace tessaphone
