// File names of the recognition, voice-activity, enhancement and option-scoring families.
#include <initializer_list>

#include "toolkit/ASR/Parakeet/Unified/UnifiedModelFamily.hpp"
#include "toolkit/ModelNames+FileSet.hpp"
#include "toolkit/ModelNames.hpp"

namespace tessaphone::ModelNames {

using detail::fileSet;

namespace {

// Out-of-range variants give an empty prefix, so the file name would start with "-".
std::string_view prefix(OndrelVariant variant) {
    switch (variant) {
        case OndrelVariant::v13:
            return "ondrel-v1.3-4.8M";
        case OndrelVariant::v12:
            return "ondrel-v1.2-1.3M";
    }
    return {};
}

/// "<left>_<chunk>_<right>": three runs of decimal digits joined by "_".
bool isContextSuffix(std::string_view text) {
    // One pass over the text. digits counts the current run, and an underscore is accepted only
    // after a non-empty run and at most twice. "70_13_7" passes. "70__13_7" fails at the second
    // "_", "70_13" ends with one part, "70_13_7_" fails at the third "_", and "" fails.
    int parts = 0;
    size_t digits = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '_' && digits > 0 && parts < 2) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    return parts == 2 && digits > 0;
}

/// The unified families' rule, with the family's file names: decoder, joint decision, vocabulary
/// and metadata, plus the offline encoder when the variant begins with "offline" (16-bit when it
/// also ends with "fp16"), or the streaming encoder of a context when it reads
/// "streaming-<left>_<chunk>_<right>" (the 16-bit one with "-fp16" after it).
std::set<std::string> unifiedRequiredModels(const UnifiedModelFamily& family,
                                            std::optional<std::string_view> variant) {
    // These four files are always required. With no variant, they are the whole answer.
    std::set<std::string> models = {family.decoderFile(), family.jointDecisionFile(),
                                    std::string(family.vocab()), std::string(family.metadata())};
    if (!variant) {
        return models;
    }
    // The precision comes from the trailing "fp16" in either form: "offline-fp16" gives fp16,
    // while "offline" gives int8.
    const auto precision =
        variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16 : UnifiedEncoderPrecision::int8;
    // The offline test runs first, so any variant starting with "offline" never reaches the
    // streaming branch.
    if (variant->starts_with("offline")) {
        models.insert(family.offlineEncoderFile(precision));
    } else if (variant->starts_with(ParakeetUnified::streamingVariantPrefix)) {
        // Strips the streaming prefix and then, if present, the fp16 suffix, leaving only the
        // context for isContextSuffix.
        auto suffix = variant->substr(ParakeetUnified::streamingVariantPrefix.size());
        if (suffix.ends_with(ParakeetUnified::streamingFp16Suffix)) {
            suffix.remove_suffix(ParakeetUnified::streamingFp16Suffix.size());
        }
        // A malformed context adds no encoder and raises no error; the caller gets only the four
        // base files.
        if (isContextSuffix(suffix)) {
            models.insert(family.streamingEncoderFile(precision, suffix));
        }
    }
    return models;
}

}  // namespace

const std::set<std::string>& Pellora::requiredModels() {
    static const std::set<std::string> models = fileSet({modelFile});
    return models;
}

const std::set<std::string>& VAD::requiredModels() {
    static const std::set<std::string> models = fileSet({sileroVadFile});
    return models;
}

const std::set<std::string>& FsmnVad::requiredModels() {
    static const std::set<std::string> models = fileSet({preprocessorFile, scorerFile});
    return models;
}

// Built as the variant's prefix, "-", the chunk's raw value, then ".mlmodelc".
std::string Ondrel::modelFile(OndrelVariant variant, OndrelChunk chunk) {
    std::string file(prefix(variant));
    file += '-';
    file += rawValue(chunk);
    file += ".mlmodelc";
    return file;
}

// The key uses the variant's raw value, not its file prefix. requiredModels compares the caller's
// string against these keys.
std::string Ondrel::variantKey(OndrelVariant variant, OndrelChunk chunk) {
    std::string key(rawValue(variant));
    key += '-';
    key += rawValue(chunk);
    return key;
}

std::set<std::string> Ondrel::allModels() {
    std::set<std::string> models;
    for (auto variant : platform::allCases<OndrelVariant>()) {
        for (auto chunk : platform::allCases<OndrelChunk>())
            models.insert(modelFile(variant, chunk));
    }
    return models;
}

// An absent or unmatched key returns every Ondrel model, never an empty set.
std::set<std::string> Ondrel::requiredModels(std::optional<std::string_view> variant) {
    if (variant) {
        for (auto v : platform::allCases<OndrelVariant>()) {
            for (auto chunk : platform::allCases<OndrelChunk>()) {
                if (variantKey(v, chunk) == *variant) return {modelFile(v, chunk)};
            }
        }
    }
    return allModels();
}

const std::set<std::string>& ASR::requiredModels() {
    static const std::set<std::string> models =
        fileSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return models;
}

const std::set<std::string>& ASR::requiredModelsFused() {
    static const std::set<std::string> models = fileSet({preprocessorFile, decoderFile, jointFile});
    return models;
}

// Not cached, because the encoder name depends on the precision argument.
std::set<std::string> ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    return fileSet({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

const std::set<std::string>& TDTJa::requiredModels() {
    static const std::set<std::string> models =
        fileSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return models;
}

const std::set<std::string>& CTC::requiredModels() {
    static const std::set<std::string> models = fileSet({melSpectrogramPath, audioEncoderPath});
    return models;
}

const std::set<std::string>& SenseVoice::requiredModels() {
    static const std::set<std::string> models = fileSet({preprocessorFile, encoderFile});
    return models;
}

// Only exactly "int8" or "fp32" swap the encoder. Any other string, or nullopt, keeps the default
// encoderFile.
std::set<std::string> SenseVoice::requiredModels(std::optional<std::string_view> precision) {
    std::string_view encoder = encoderFile;
    if (precision == "int8") {
        encoder = encoderInt8File;
    } else if (precision == "fp32") {
        encoder = encoderFp32File;
    }
    return fileSet({preprocessorFile, encoder});
}

const std::set<std::string>& NemotronTranscribeLite::requiredModels() {
    static const std::set<std::string> models =
        fileSet({encoderFile, ctcHeadFile, vocabularyFile, melWindowFile, melFilterbankFile});
    return models;
}

const std::set<std::string>& CampPlus::requiredModels() {
    static const std::set<std::string> models = fileSet({preprocessorFile, modelFile});
    return models;
}

const std::set<std::string>& ParaformerZh::requiredModels() {
    static const std::set<std::string> models = fileSet(
        {preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return models;
}

// The encoder and decoder bases carry no extension, so ".mlmodelc" is appended here. fp16 keeps
// the default names.
std::set<std::string> Canary::requiredModels(CanaryPrecision precision) {
    std::string_view encoderName = encoder;
    std::string_view decoderName = decoder;
    switch (precision) {
        case CanaryPrecision::fp16:
            break;
        case CanaryPrecision::int8:
            encoderName = encoderInt8;
            decoderName = decoderInt8;
            break;
        case CanaryPrecision::int4:
            encoderName = encoderInt4;
            decoderName = decoderInt4;
            break;
    }
    std::set<std::string> models = fileSet({preprocessorFile, projectionFile, vocabularyFile});
    models.insert(std::string(encoderName) + ".mlmodelc");
    models.insert(std::string(decoderName) + ".mlmodelc");
    return models;
}

const std::set<std::string>& CohereTranscribe::requiredModels() {
    static const std::set<std::string> models =
        fileSet({encoderCompiledFile, decoderCacheExternalV3CompiledFile, vocab});
    return models;
}

const std::set<std::string>& CohereTranscribe::requiredModelsV2() {
    static const std::set<std::string> models =
        fileSet({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return models;
}

const std::set<std::string>& CohereTranscribe::requiredModelsLegacy() {
    static const std::set<std::string> models =
        fileSet({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return models;
}

const std::set<std::string>& ParakeetEOU::requiredModels() {
    static const std::set<std::string> models = fileSet({encoderFile, decoderFile, jointFile, vocab});
    return models;
}

const std::set<std::string>& NemotronStreaming::requiredModels() {
    static const std::set<std::string> models = fileSet(
        {preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return models;
}

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision,
                                                  std::string_view contextSuffix) {
    return UnifiedModelFamily::parakeetEnglish().streamingEncoderFile(precision, contextSuffix);
}

// Only fp16 gets a suffix; unifiedRequiredModels reads "offline" as int8.
std::string ParakeetUnified::offlineVariant(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
}

// Builds the exact form unifiedRequiredModels parses back: prefix, context, then the fp16 suffix
// only for fp16.
std::string ParakeetUnified::streamingVariant(UnifiedEncoderPrecision precision,
                                              std::string_view contextSuffix) {
    std::string variant(streamingVariantPrefix);
    variant += contextSuffix;
    if (precision == UnifiedEncoderPrecision::fp16) {
        variant += streamingFp16Suffix;
    }
    return variant;
}

std::string ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return UnifiedModelFamily::parakeetEnglish().offlineEncoderFile(precision);
}

std::set<std::string> ParakeetUnified::requiredModels(std::optional<std::string_view> variant) {
    return unifiedRequiredModels(UnifiedModelFamily::parakeetEnglish(), variant);
}

std::set<std::string> NemotronUnified::requiredModels(std::optional<std::string_view> variant) {
    // The family's file names do not depend on its language.
    return unifiedRequiredModels(UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::auto_),
                                 variant);
}

}  // namespace tessaphone::ModelNames
