#pragma once

#include <filesystem>
#include <memory>

#include "toolkit/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

namespace platform::ml {
class MLModel;
}

namespace tessaphone {

/// What every loaded Chatterbox-family set holds: the four compiled models (on CPU and GPU), the
/// family's tokenizer and embedding tables, the built-in voice and the folder they came from.
/// Immutable; copies share everything.
template <class Tokenizer, class Tables>
struct ChatterboxModelSet {
    std::shared_ptr<platform::ml::MLModel> prefill;
    std::shared_ptr<platform::ml::MLModel> decode;
    std::shared_ptr<platform::ml::MLModel> flow;
    std::shared_ptr<platform::ml::MLModel> vocoder;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::shared_ptr<const Tables> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;
};

}  // namespace tessaphone
