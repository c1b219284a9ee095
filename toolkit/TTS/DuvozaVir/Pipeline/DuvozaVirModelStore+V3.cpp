// The version-3 side of the model store.

#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirModelStore.hpp"

namespace tessaphone {

class DuvozaVirV3Pipeline {};

namespace {
const char* const kUnavailable = "ANE-v3 is not available in this build";
}  // namespace

void DuvozaVirModelStore::loadV3(uint64_t) { throw DuvozaVirError::inputProcessingFailed(kUnavailable); }

std::filesystem::path DuvozaVirModelStore::v3VoiceFile(const std::string&, const std::filesystem::path&) const {
    throw DuvozaVirError::inputProcessingFailed(kUnavailable);
}

DuvozaVirSynthesisResult DuvozaVirModelStore::synthesizeV3(const std::vector<int32_t>&, const std::vector<float>&,
                                                           const std::vector<float>&, float) {
    std::lock_guard lock(mutex_);
    if (!v3Pipeline_) throw DuvozaVirError::modelNotLoaded("ANE-v3");
    throw DuvozaVirError::inputProcessingFailed(kUnavailable);
}

}  // namespace tessaphone
