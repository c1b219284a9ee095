/*
 * Loads the voice-activity model and runs it chunk by chunk. Each public entry point takes mutex_
 * and then calls a ...Locked method, because the lock is not recursive. processAudioSamplesLocked
 * cleans the samples, cuts them into 4096-sample chunks and feeds each chunk's output state into
 * the next. processChunkLocked pads a chunk to full length and builds the next context.
 * processUnifiedModel fills three pooled input arrays, runs the prediction and reads the
 * probability and both recurrent states back. A failure inside the prediction block surfaces as
 * modelProcessingFailed, and a non-finite state returned by the model is replaced by the initial
 * one.
 */
#include "toolkit/VAD/VadManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/sys/HostTime.hpp"
#include "platform/sys/StandardPaths.hpp"
#include "platform/text/CaseMapping.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/FiniteAudio.hpp"
#include "toolkit/VAD/VadError.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// The 64 context samples followed by one 4096-sample chunk give 4160, the length of the audio
// input array.
constexpr int64_t audioInputLength = VadState::contextLength + VadManager::chunkSize;

using platform::sys::secondsSince;

/// The first `count` values of an output as floats. Float16, float32 and float64 outputs are read
/// (converted); other element types and shorter outputs are refused.
std::vector<float> readFloats(const MLMultiArray& array, int64_t count, const std::string& name) {
    // Non-floating element types are refused before the length check. Only the first `count`
    // values are read, and any extra values are ignored.
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16 &&
        type != MLMultiArrayDataType::float64) {
        throw VadError::modelProcessingFailed(name + " output is " + array.formattedType() +
                                              ", expected floating-point values");
    }
    if (array.count() < count) {
        throw VadError::modelProcessingFailed(name + " output has " + std::to_string(array.count()) +
                                              " values, expected at least " + std::to_string(count));
    }
    std::vector<float> values(static_cast<size_t>(count));
    // Contiguous float32 data is copied directly; every other layout or type goes element by
    // element through value(i), which converts to float.
    if (type == MLMultiArrayDataType::float32 && array.isContiguous()) {
        const auto* data = static_cast<const float*>(array.dataPointer());
        std::copy(data, data + count, values.begin());
    } else {
        for (int64_t i = 0; i < count; ++i)
            values[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

bool allFinite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

/// Copies up to `limit` values of `source` into the float32 `destination` at `offset`.
void copyInto(MLMultiArray& destination, std::span<const float> source, int64_t offset, int64_t limit) {
    // The whole destination is zeroed first, so positions the source does not reach are 0 and
    // nothing from an earlier use of the pooled buffer remains.
    std::fill_n(static_cast<std::byte*>(destination.dataPointer()),
                destination.count() * static_cast<int64_t>(sizeof(float)), std::byte{0});
    // n is the smallest of the source length, the limit and the room after offset (never
    // negative). For example, a 50-value source with limit 64 copies 50 values and leaves the
    // other 14 at 0.
    const int64_t n = std::min<int64_t>({static_cast<int64_t>(source.size()), limit,
                                         std::max<int64_t>(destination.count() - offset, 0)});
    if (n > 0) std::copy_n(source.data(), n, static_cast<float*>(destination.dataPointer()) + offset);
}

}  // namespace

VadManager::VadManager(VadConfig config, const ProgressHandler& progressHandler, const DownloadContext& context)
    : config_(config) {
    // The whole load, including any download, is timed and logged with two decimals.
    const auto start = Clock::now();
    loadUnifiedModel(std::nullopt, progressHandler, context);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", secondsSince(start));
    logger_.info(std::string("VAD system initialized in ") + text + "s");
}

VadManager::VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
                       const ProgressHandler& progressHandler, const DownloadContext& context)
    : config_(config) {
    const auto start = Clock::now();
    loadUnifiedModel(modelDirectory, progressHandler, context);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", secondsSince(start));
    logger_.info(std::string("VAD system initialized in ") + text + "s");
}

// No loading happens here, and a null model is accepted; inference then throws notInitialized.
VadManager::VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel)
    : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

bool VadManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return vadModel_ != nullptr;
}

std::filesystem::path VadManager::getDefaultBaseDirectory() {
    return platform::sys::applicationSupportDirectory() / "Tessaphone";
}

void VadManager::loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                                  const ProgressHandler& progressHandler, const DownloadContext& context) {
    // Models are always looked for under <base>/Models.
    const auto base = baseDirectory ? *baseDirectory : getDefaultBaseDirectory();
    const auto modelsDirectory = base / "Models";
    const auto& required = ModelNames::VAD::requiredModels();
    const std::vector<std::string> names(required.begin(), required.end());
    // All required VAD models are requested, but only the sileroVadFile entry is kept. A missing
    // or null entry throws modelLoadingFailed.
    const auto models = ModelHub::loadModels(Repo::vad, names, modelsDirectory, config_.computeUnits, std::nullopt,
                                             DownloadConfig::defaultConfig(), progressHandler, context);
    const auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    if (found == models.end() || !found->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    // Only the assignment is locked; the download above runs without the lock.
    std::lock_guard lock(mutex_);
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& url) {
    const auto samples = audioConverter_.resampleAudioFile(url);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const platform::audio::PCMBuffer& buffer) {
    // Buffers already in the target format are only read out; any other buffer is converted to it.
    const auto samples = audioConverter_.isTargetFormat(buffer.format()) ? audioConverter_.extractFloatArray(buffer)
                                                                          : audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat());
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) {
    return processAudioSamples(samples);
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard lock(mutex_);
    // Without a state the chunk starts from VadState::initial(), as at the start of a stream.
    return processChunkLocked(chunk, inputState ? *inputState : VadState::initial());
}

VadResult VadManager::processChunkLocked(std::span<const float> given, const VadState& inputState) {
    // Checked before any work, so a manager without a model fails on every inference.
    if (!vadModel_) throw VadError::notInitialized();
    const auto start = Clock::now();
    std::vector<float> cleaned;
    // `cleaned` is passed as storage for a cleaned copy and stays alive as long as `chunk` is
    // used.
    const auto chunk = FiniteAudio::finite(given, cleaned, logger_);

    std::vector<float> normalised(static_cast<size_t>(chunkSize), 0.0f);
    const auto taken = std::min<size_t>(chunk.size(), static_cast<size_t>(chunkSize));
    std::copy_n(chunk.begin(), taken, normalised.begin());
    // For example, a 1000-sample chunk repeats sample 999 through position 4095. An empty chunk
    // stays all zeros, and a longer chunk is cut to 4096.
    if (taken > 0 && taken < normalised.size())
        std::fill(normalised.begin() + static_cast<std::ptrdiff_t>(taken), normalised.end(), chunk[taken - 1]);
    // The next context is taken from the padded chunk, so after a short chunk it holds repeated
    // last samples.
    std::vector<float> nextContext(normalised.end() - VadState::contextLength, normalised.end());

    auto output = processUnifiedModel(normalised, inputState, *vadModel_);
    VadResult result;
    result.probability = output.probability;
    // A probability equal to the threshold already counts as voice active.
    result.isVoiceActive = output.probability >= config_.defaultThreshold;
    result.processingTime = secondsSince(start);
    // Only a fully finite hidden and cell state is carried on; otherwise the next chunk starts
    // afresh.
    if (allFinite(output.hiddenState) && allFinite(output.cellState)) {
        result.outputState =
            VadState{std::move(output.hiddenState), std::move(output.cellState), std::move(nextContext)};
    } else {
        logger_.warning("VAD model state is not finite; the next chunk starts from the initial state");
        result.outputState = VadState::initial();
    }
    return result;
}

VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                                        const platform::ml::MLModel& model) {
    try {
        // The pooled arrays are reused from call to call, which is why every caller holds mutex_
        // while they are filled.
        auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, audioInputLength},
                                                      MLMultiArrayDataType::float32);
        auto hidden = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, VadState::stateSize},
                                                       MLMultiArrayDataType::float32);
        auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, VadState::stateSize},
                                                     MLMultiArrayDataType::float32);
        copyInto(*audio, inputState.context, 0, VadState::contextLength);
        // The chunk follows the context; the context copy above cleared the whole array.
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(chunk.size()), chunkSize);
        // The chunk is capped at chunkSize, so the copy ends at position 4159. processChunkLocked
        // always passes exactly 4096 samples.
        std::copy_n(chunk.data(), n, static_cast<float*>(audio->dataPointer()) + VadState::contextLength);
        // A state shorter than 128 values leaves zeros after it, and a longer one is cut.
        copyInto(*hidden, inputState.hiddenState, 0, VadState::stateSize);
        copyInto(*cell, inputState.cellState, 0, VadState::stateSize);

        const platform::ml::MLDictionaryFeatureProvider input(
            std::map<std::string, std::shared_ptr<MLMultiArray>>{
                {"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}});
        // A throw from the prediction is caught below like any other failure.
        const auto outputs = model.prediction(input);

        const auto probability = featureValue(*outputs, {"vad_output"});
        if (!probability) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        const auto newHidden = featureValue(*outputs, {"new_hidden_state"});
        if (!newHidden) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        const auto newCell = featureValue(*outputs, {"new_cell_state"});
        if (!newCell) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        ModelOutput result;
        // Only the first element of vad_output is used as the probability.
        result.probability = readFloats(*probability, 1, "vad_output").front();
        result.hiddenState = readFloats(*newHidden, VadState::stateSize, "new_hidden_state");
        result.cellState = readFloats(*newCell, VadState::stateSize, "new_cell_state");
        return result;
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

// Exact names are tried first for every wanted name, and substring matching only after that.
std::shared_ptr<MLMultiArray> VadManager::featureValue(const platform::ml::MLFeatureProvider& outputs,
                                                       const std::vector<std::string>& matchingSubstrings) {
    for (const auto& name : matchingSubstrings) {
        if (auto value = outputs.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    }
    const auto names = outputs.featureNames();
    for (const auto& name : matchingSubstrings) {
        const auto wanted = platform::text::lowercased(name);
        for (const auto& candidate : names) {
            // Matching ignores case; for example, "new_cell_state" matches an output named
            // "Model/NEW_CELL_STATE". Only the first name containing the wanted text is tried; if
            // it is not a multi-array, the search moves to the next wanted name, and null comes
            // back when every name fails.
            if (platform::text::lowercased(candidate).find(wanted) == std::string::npos) continue;
            if (auto value = outputs.featureValue(candidate); value && value->multiArrayValue())
                return value->multiArrayValue();
            break;
        }
    }
    return nullptr;
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return processAudioSamplesLocked(samples);
}

std::vector<VadResult> VadManager::processAudioSamplesLocked(std::span<const float> given) {
    std::vector<VadResult> results;
    // Empty input gives no results and never touches the model.
    if (given.empty()) return results;
    // Cleaned once for the whole recording: one warning, and the chunks below find nothing to replace.
    std::vector<float> cleaned;
    const auto samples = FiniteAudio::finite(given, cleaned, logger_);
    // One result per started chunk; for example, 10000 samples give 3 chunks of 4096, 4096 and
    // 1808, and processChunkLocked pads the last one.
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    // Each call starts from the initial state, so separate recordings never share model state.
    VadState state = VadState::initial();
    for (size_t start = 0; start < samples.size(); start += chunkSize) {
        const auto length = std::min<size_t>(chunkSize, samples.size() - start);
        auto result = processChunkLocked(samples.subspan(start, length), state);
        state = result.outputState;
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace tessaphone
