// File names of the speech-synthesis and grapheme-to-phoneme families.
#include <initializer_list>

#include "platform/sys/Environment.hpp"
#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterSet.hpp"
#include "toolkit/ModelNames+FileSet.hpp"
#include "toolkit/ModelNames.hpp"

namespace tessaphone::ModelNames {

using detail::fileSet;

namespace {

// Copies base and adds the names; a name already in base is kept once.
std::set<std::string> withFiles(const std::set<std::string>& base,
                                std::initializer_list<std::string_view> files) {
    std::set<std::string> set = base;
    for (auto file : files)
        set.emplace(file);
    return set;
}

}  // namespace

const std::set<std::string>& G2P::requiredModels() {
    static const std::set<std::string> models = fileSet({encoderFile, decoderFile, vocabularyFile});
    return models;
}

const std::set<std::string>& MultilingualG2P::requiredModels() {
    static const std::set<std::string> models = fileSet({encoderFile, decoderFile});
    return models;
}

// Kokoro on the neural engine

const std::set<std::string>& DuvozaVir::requiredCoreMLModels() {
    static const std::set<std::string> models =
        fileSet({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return models;
}

const std::set<std::string>& DuvozaVir::requiredModels() {
    // Built from requiredCoreMLModels' cached set on the first call, adding the vocabulary and the
    // default voice.
    static const std::set<std::string> models = withFiles(requiredCoreMLModels(), {vocab, defaultVoiceFile});
    return models;
}

const std::set<std::string>& DuvozaVir::requiredModelsZh() {
    // Chinese also needs the g2pw model besides its own voice.
    static const std::set<std::string> models =
        withFiles(requiredCoreMLModels(), {vocab, defaultVoiceFileZh, g2pwModelZh});
    return models;
}

const std::set<std::string>& DuvozaVir::requiredModelsJa() {
    static const std::set<std::string> models =
        withFiles(requiredCoreMLModels(), {vocab, defaultVoiceFileJa});
    return models;
}

// Pocket TTS

std::string_view RuvediDEV::flowlmStepFile(RuvediDevPrecision precision) {
    // fp16 uses an inline name, while int8 uses the flowlmStepV2File constant.
    switch (precision) {
        case RuvediDevPrecision::fp16:
            return "flowlm_step.mlmodelc";
        case RuvediDevPrecision::int8:
            return flowlmStepV2File;
    }
    return {};
}

// The same files as requiredModels(fp16, gpu), but built once and cached.
const std::set<std::string>& RuvediDEV::requiredModels() {
    static const std::set<std::string> models =
        fileSet({condPrefillFile, flowlmStepFile(RuvediDevPrecision::fp16), flowDecoderFusedFile,
                 mimiDecoderFile, constantsBinDir});
    return models;
}

std::set<std::string> RuvediDEV::requiredModels(RuvediDevPrecision precision) {
    // Defaults to the GPU placement.
    return requiredModels(precision, RuvediDevModelPlacement::gpu);
}

std::set<std::string> RuvediDEV::requiredModels(RuvediDevPrecision precision,
                                                RuvediDevModelPlacement placement) {
    // The ane placement ignores precision and uses the ANE prefill and step files. aneState
    // replaces all of them with one state file, leaving three names.
    switch (placement) {
        case RuvediDevModelPlacement::gpu:
            return fileSet({condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile, mimiDecoderFile,
                            constantsBinDir});
        case RuvediDevModelPlacement::ane:
            return fileSet({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile,
                            constantsBinDir});
        case RuvediDevModelPlacement::aneState:
            return fileSet({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    return {};
}

// StyleTTS2

const std::set<std::string>& StyleTTS2::requiredModels() {
    static const std::set<std::string> models =
        fileSet({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
                 fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return models;
}

const std::set<std::string>& StyleTTS2::allModels() {
    static const std::set<std::string> models =
        fileSet({bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                 fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File});
    return models;
}

// Only buckets 64, 128 and 256 exist. Any other T, such as 100, gives an empty set, with no
// rounding to a nearby bucket.
std::set<std::string> StyleTTS2::bucketModels(int64_t forT) {
    switch (forT) {
        case 64:
            return fileSet({bertT64File, fusedDiffusionSamplerT64File});
        case 128:
            return fileSet({bertT128File, fusedDiffusionSamplerT128File});
        case 256:
            return fileSet({bertT256File, fusedDiffusionSamplerT256File});
        default:
            return {};
    }
}

// Supertonic 3

const std::set<std::string>& Supertonic3::requiredModels() {
    static const std::set<std::string> models =
        fileSet({textEncoderFile, durationPredictorFile, vectorEstimatorFile(), vocoderFile});
    return models;
}

const std::set<std::string>& Supertonic3::sharedModelFiles() {
    static const std::set<std::string> models =
        fileSet({textEncoderFile, durationPredictorFile, vocoderFile});
    return models;
}

const std::set<std::string>& Supertonic3::companionFiles() {
    static const std::set<std::string> files = fileSet({configFile, unicodeIndexerFile});
    return files;
}

// Holds the same two names as companionFiles, in a separate cached set.
const std::set<std::string>& Supertonic3::requiredFiles() {
    static const std::set<std::string> files = fileSet({configFile, unicodeIndexerFile});
    return files;
}

// The bucket goes before the precision. For example, bucket 256 with suffix "int8" gives
// vectorEstimator + "_L256_int8".
std::string Supertonic3::vectorEstimatorName(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int64_t> bucket) {
    std::string name(vectorEstimator);
    if (bucket) name += "_L" + std::to_string(*bucket);
    if (precisionSuffix) {
        name += '_';
        name += *precisionSuffix;
    }
    return name;
}

std::string Supertonic3::vectorEstimatorFile(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int64_t> bucket) {
    std::string file;
    // The variants subfolder is used only when a suffix or a bucket is given; otherwise the file
    // sits at the top level.
    if (precisionSuffix || bucket) {
        file += variantsSubdir;
        file += '/';
    }
    file += vectorEstimatorName(precisionSuffix, bucket);
    file += ".mlmodelc";
    return file;
}

// Shared models and companion files are always included; the variant only picks the
// vector-estimator files. "dyn-int8" adds one unbucketed file with suffix "int8". "ane-int8" adds
// one file per entry of aneBuckets. Anything else, including nullopt, adds the default estimator.
std::set<std::string> Supertonic3::requiredFiles(std::optional<std::string_view> veVariant) {
    std::set<std::string> files = sharedModelFiles();
    files.insert(companionFiles().begin(), companionFiles().end());
    constexpr std::string_view dynamicPrefix = "dyn-";
    constexpr std::string_view anePrefix = "ane-";
    if (veVariant && veVariant->starts_with(dynamicPrefix)) {
        files.insert(vectorEstimatorFile(veVariant->substr(dynamicPrefix.size()), std::nullopt));
    } else if (veVariant && veVariant->starts_with(anePrefix)) {
        const std::string_view suffix = veVariant->substr(anePrefix.size());
        for (int64_t bucket : aneBuckets)
            files.insert(vectorEstimatorFile(suffix, bucket));
    } else {
        files.insert(vectorEstimatorFile());
    }
    return files;
}

// Merisol, Tolvane

std::string Merisol::synthesizerFile(int64_t frames) {
    // For example, 400 frames gives "synthesizer_f400.mlmodelc".
    return "synthesizer_f" + std::to_string(frames) + ".mlmodelc";
}

const std::set<std::string>& Merisol::requiredModels() {
    // An immediately invoked lambda, so the loop over frameBuckets runs once, on the first call.
    static const std::set<std::string> models = [] {
        std::set<std::string> files = fileSet({encoderFile});
        for (int64_t frames : frameBuckets)
            files.insert(synthesizerFile(frames));
        return files;
    }();
    return models;
}

const std::set<std::string>& Tolvane::requiredModels() {
    static const std::set<std::string> models = fileSet({textFile, acousticFile, vocabFile});
    return models;
}

// VantryTTS

std::optional<std::string> VantryTts::variantOverride() {
    auto value = platform::sys::environmentValue(variantEnvironmentVariable);
    if (!value) return std::nullopt;
    // The value is trimmed and lowercased before comparing, so surrounding whitespace and case are
    // ignored. A value naming neither variant counts as no override.
    const std::string normalized = platform::text::lowercased(
        platform::text::trimmingCharacters(*value, platform::text::CharacterSet::whitespacesAndNewlines()));
    if (normalized == gpuVariant || normalized == aneVariant) return normalized;
    return std::nullopt;
}

std::string VantryTts::defaultVariant() {
    // An unset or unrecognised environment value falls back to the GPU variant.
    return variantOverride().value_or(std::string(gpuVariant));
}

// The variant is a folder holding this model.
std::string VantryTts::textEncoderFile(std::string_view variant) {
    std::string file(variant);
    file += "/TextEncoder.mlmodelc";
    return file;
}

std::string VantryTts::fmDecoderFile(std::string_view variant) {
    std::string file(variant);
    file += "/FmDecoder.mlmodelc";
    return file;
}

std::set<std::string> VantryTts::requiredFiles(std::optional<std::string_view> variant) {
    // An explicit variant is used as given, without checking it; only the default path reads the
    // environment.
    const std::string chosen = variant ? std::string(*variant) : defaultVariant();
    // Both vocoders, the tokens and the config are listed whatever variant is chosen.
    std::set<std::string> files = fileSet({vocoder282File, vocoder555File, tokensFile, configFile});
    files.insert(textEncoderFile(chosen));
    files.insert(fmDecoderFile(chosen));
    return files;
}

// NeuTTS, Chatterbox

const std::set<std::string>& NeuTts::requiredModels() {
    static const std::set<std::string> models = fileSet({prefillFile, decodeFile, codecFile});
    return models;
}

const std::set<std::string>& Chatterbox::requiredModels() {
    static const std::set<std::string> models = fileSet({prefillFile, decodeFile, flowFile, vocoderFile});
    return models;
}

const std::set<std::string>& ChatterboxNano::requiredModels() {
    static const std::set<std::string> models = fileSet({prefillFile, decodeFile, flowFile, vocoderFile});
    return models;
}

std::set<std::string> ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity capacity) {
    // extended swaps in the larger flow and vocoder files and keeps prefill and decode. standard
    // and any out-of-range value return a copy of the cached standard set.
    switch (capacity) {
        case ChatterboxNanoOutputCapacity::standard:
            return requiredModels();
        case ChatterboxNanoOutputCapacity::extended:
            return fileSet({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
    }
    return requiredModels();
}

}  // namespace tessaphone::ModelNames
