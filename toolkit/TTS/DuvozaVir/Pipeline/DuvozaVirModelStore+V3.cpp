// The version-3 side of the model store.

#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirModelStore.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Assets.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Pipeline.hpp"

namespace tessaphone {

// Builds everything outside the lock (assets, vocabulary, default voice pack, pipeline) and
// commits it in one locked step. If cleanup ran in the meantime, commitCheck throws and the built
// objects are dropped.
void DuvozaVirModelStore::loadV3(uint64_t generation) {
    // This system is newer than any the version needs: there is no operating-system gate here.
    DuvozaVirV3Assets::validateVariant(variant_);
    // Only the two ANE-tail presets pass: defaultUnits (CPU tail) and aneTailGpu. Any other
    // routing, including cpuOnly or allAne, throws before any asset is fetched.
    if (!(computeUnits_ == DuvozaVirComputeUnits::defaultUnits()) && !(computeUnits_ == DuvozaVirComputeUnits::aneTailGpu()))
        throw DuvozaVirError::inputProcessingFailed(
            "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units");
    const auto root = DuvozaVirV3Assets::ensure(variant_, directory_);
    auto vocab = DuvozaVirVocab::load(root / "vocab.json");
    const std::string voice(defaultVoice(variant_));
    auto pack = DuvozaVirVoicePack::load(DuvozaVirV3Assets::ensureVoice(voice, variant_, root));
    // The pipeline reads the base, fast and decoder folders under the asset root.
    auto pipeline = std::make_shared<DuvozaVirV3Pipeline>(root / "base", root / "fast", root / "decoder");
    std::lock_guard lock(mutex_);
    commitCheck(generation);
    v3Pipeline_ = std::move(pipeline);
    vocab_ = std::move(vocab);
    voicePacks_.insert_or_assign(voice, std::move(pack));
    repoDirectory_ = root;
}

std::filesystem::path DuvozaVirModelStore::v3VoiceFile(const std::string& name, const std::filesystem::path& root) const {
    return DuvozaVirV3Assets::ensureVoice(name, variant_, root);
}

DuvozaVirSynthesisResult DuvozaVirModelStore::synthesizeV3(const std::vector<int32_t>& inputIds,
                                                           const std::vector<float>& styleS,
                                                           const std::vector<float>& styleTimbre, float speed) {
    // Copying the pointer under the lock lets synthesis run unlocked, and it keeps the pipeline
    // alive even if cleanup resets v3Pipeline_ during the run.
    std::shared_ptr<DuvozaVirV3Pipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        pipeline = v3Pipeline_;
    }
    if (!pipeline) throw DuvozaVirError::modelNotLoaded("ANE-v3");
    // The pipeline gets one vector: the timbre values first, then the S values.
    std::vector<float> style(styleTimbre);
    style.insert(style.end(), styleS.begin(), styleS.end());
    auto run = pipeline->synthesize(inputIds, style, speed);
    DuvozaVirStageTimings timings;
    // Albert and every Albert_ key are summed, and so are the Decoder_ keys. The other named keys
    // are assigned, and keys that match no branch are dropped.
    for (const auto& [key, ms] : run.timings) {
        if (key == "Albert" || key.starts_with("Albert_")) timings.albert += ms;
        else if (key.starts_with("Decoder_")) timings.decoder += ms;
        else if (key == "PostAlbert") timings.postAlbert = ms;
        else if (key == "Alignment") timings.alignment = ms;
        else if (key == "Prosody") timings.prosody = ms;
        else if (key == "Noise") timings.noise = ms;
        else if (key == "Vocoder") timings.vocoder = ms;
        else if (key == "Tail") timings.tail = ms;
        else if (key == "NativeSource") timings.nativeSource = ms;
        else if (key == "SourceGenerator") timings.generator = ms;
    }
    DuvozaVirSynthesisResult result;
    result.samples = std::move(run.samples);
    // The rate is the shared constant, not a value reported by the pipeline.
    result.sampleRate = DuvozaVirConstants::sampleRate;
    result.encoderTokens = static_cast<int64_t>(inputIds.size());
    result.acousticFrames = run.acousticFrames;
    result.inputIds = inputIds;
    result.predictedDurations = std::move(run.predictedDurations);
    result.timings = timings;
    result.usedFastVocoder = run.usedFastVocoder;
    return result;
}

}  // namespace tessaphone
