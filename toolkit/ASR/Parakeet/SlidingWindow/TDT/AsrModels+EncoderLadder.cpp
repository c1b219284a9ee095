/*
 * Builds the encoder ladder: one encoder per fixed input length, taken from the functions named
 * "enc_<ms>ms" in a multi-function encoder bundle. Each function is loaded by name and keyed by
 * its length in seconds. Its frame count comes from the declared "mel" input shape, with a count
 * derived from the length as fallback. The default encoder is reused when its frame count matches,
 * so that function is not loaded twice.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/ml/MLModelAsset.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "toolkit/ASR/Parakeet/VocabularyJSON.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

namespace {

/// The last dimension of the model's "mel" input, when it declares one.
std::optional<int64_t> melFrames(const platform::ml::MLModel& model) {
    // Returns nothing when there is no "mel" input, when it is not a multi-array or when its shape
    // is empty. Callers then use their own fallback.
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    const auto mel = inputs.find("mel");
    if (mel == inputs.end() || !mel->second.multiArrayConstraint) return std::nullopt;
    const auto& shape = mel->second.multiArrayConstraint->shape;
    if (shape.empty()) return std::nullopt;
    return shape.back();
}

/// The milliseconds of a ladder function name "enc_<ms>ms".
std::optional<int64_t> functionMilliseconds(std::string_view name) {
    // Hands the text between "enc_" and "ms" to vocabularyKeyId, whose result becomes the
    // milliseconds. For example, "enc_1500ms" passes "1500".
    if (!name.starts_with("enc_") || !name.ends_with("ms") || name.size() < 6) return std::nullopt;
    return vocabularyKeyId(name.substr(4, name.size() - 6));
}

}  // namespace

std::vector<EncoderLadderFunction> AsrModels::loadEncoderLadder(
    const std::filesystem::path& bundle, platform::ml::MLComputeUnits computeUnits,
    const std::shared_ptr<platform::ml::MLModel>& defaultEncoder) {
    static const AppLogger logger("AsrModels");
    std::vector<std::string> names;
    try {
        // A bundle that cannot be opened as an asset yields an empty ladder rather than an error.
        names = platform::ml::MLModelAsset::load(bundle)->functionNames();
    } catch (...) {
        return {};
    }
    // A missing default encoder, or one with no declared mel length, gives -1, which can never
    // match below.
    const int64_t defaultFrames = defaultEncoder ? melFrames(*defaultEncoder).value_or(-1) : -1;

    std::vector<EncoderLadderFunction> ladder;
    for (const std::string& name : names) {
        const auto milliseconds = functionMilliseconds(name);
        if (!milliseconds) continue;
        const double seconds = static_cast<double>(*milliseconds) / 1000.0;
        // Nominal frames are 100 per second plus one. For example, 1500 ms gives 1.5 s and 150 + 1
        // = 151 frames.
        const auto nominalFrames = static_cast<int64_t>(seconds * 100) + 1;
        // The function matching the default encoder's frame count reuses that already-loaded
        // model.
        if (defaultFrames >= 0 && defaultFrames == nominalFrames) {
            ladder.push_back({seconds, defaultFrames, defaultEncoder});
            continue;
        }
        try {
            platform::ml::MLModelConfiguration configuration;
            configuration.computeUnits = computeUnits;
            configuration.allowLowPrecisionAccumulationOnGPU = true;
            // Selects the named function inside the bundle. The other settings copy the caller's
            // compute units with low-precision accumulation allowed.
            configuration.functionName = name;
            const auto start = std::chrono::steady_clock::now();
            auto model = platform::ml::MLModel::load(bundle, configuration);
            const double elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // Prefers the frame count the loaded function declares and uses the nominal count only
            // when it declares none.
            const int64_t frames = melFrames(*model).value_or(nominalFrames);
            ladder.push_back({seconds, frames, std::move(model)});
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", elapsed);
            logger.info("Loaded encoder function " + name + " in " + text + " ms");
        } catch (const std::exception& error) {
            logger.warning("Encoder function " + name + " failed to load: " + error.what());
        } catch (...) {
            logger.warning("Encoder function " + name + " failed to load: Unknown error");
        }
    }
    // Ascending by seconds. The stable sort keeps the bundle's function-name order among entries
    // of equal length.
    std::stable_sort(ladder.begin(), ladder.end(),
                     [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    return ladder;
}

}  // namespace tessaphone
