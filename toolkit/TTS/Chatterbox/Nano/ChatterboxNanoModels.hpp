#pragma once

#include <filesystem>
#include <optional>

#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxModelSet.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

namespace tessaphone {

class ChatterboxNanoTokenizer;

/// The loaded Chatterbox Nano model set of one output capacity: prefill, stateful decode, and the
/// capacity's flow and vocoder (all on CPU and GPU), the tokenizer, the embedding tables and the
/// built-in voice, from <base>/chatterbox-nano. Immutable; copies share everything.
struct ChatterboxNanoModels : ChatterboxModelSet<ChatterboxNanoTokenizer, ChatterboxTables::Nano> {
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;

    /// Makes sure the capacity's four models and the five auxiliary files are in the repository folder
    /// (downloading the repository, variant "extended" for the extended capacity, when one is missing,
    /// then fetching missing auxiliary files one by one), loads the models and reads the auxiliary
    /// files. Auxiliary files that fail to read are deleted, fetched and read once more, except in
    /// offline mode and on cancellation. Errors of the hub, the runtime and the readers pass through.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory,
                                     ChatterboxNanoOutputCapacity capacity,
                                     const ProgressHandler& progressHandler = {});
};

}  // namespace tessaphone
