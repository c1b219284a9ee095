// File names of the diarization families.
#include <array>
#include <initializer_list>
#include <utility>

#include "toolkit/Diarizer/Sortformer/SortformerConfig.hpp"
#include "toolkit/ModelNames+FileSet.hpp"
#include "toolkit/ModelNames.hpp"

namespace tessaphone::ModelNames {

using detail::fileSet;

namespace {

// Listed in declaration order. allCases and fromRawValue for ModelPrecision read only this array,
// so a precision missing here is neither listed nor parsed.
constexpr std::array<Sortformer::ModelPrecision, 2> sortformerPrecisions = {
    Sortformer::ModelPrecision::fp16, Sortformer::ModelPrecision::palettized};

// name() indexes this table by the variant's integer value, so row i must hold the variant whose
// value is i. If rows are reordered or skipped, variants get the wrong file names.
constexpr std::array<std::pair<Sortformer::Variant, std::string_view>, 7> sortformerVariants = {{
    {Sortformer::Variant::fastV2, "Sortformer_v2"},
    {Sortformer::Variant::fastV2_1, "Sortformer_v2.1"},
    {Sortformer::Variant::balancedV2, "SortformerNvidiaLow_v2"},
    {Sortformer::Variant::balancedV2_1, "SortformerNvidiaLow_v2.1"},
    {Sortformer::Variant::highContextV2, "SortformerNvidiaHigh_v2"},
    {Sortformer::Variant::highContextV2_1, "SortformerNvidiaHigh_v2.1"},
    {Sortformer::Variant::efficientV2_1, "SortformerEfficient_v2.1"},
}};

// Built at compile time from the first column of sortformerVariants, so the list of cases cannot
// drift from the name table. requiredModels and allCases<Variant> both iterate it.
constexpr std::array<Sortformer::Variant, 7> sortformerVariantCases = [] {
    std::array<Sortformer::Variant, 7> cases{};
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i] = sortformerVariants[i].first;
    return cases;
}();

constexpr std::array<LSEEND::Variant, 4> lseendVariants = {
    LSEEND::Variant::ami, LSEEND::Variant::callhome, LSEEND::Variant::dihard2, LSEEND::Variant::dihard3};

// fromRawValue for StepSize searches this array, so a step left out cannot be parsed from its
// integer.
constexpr std::array<LSEEND::StepSize, 5> lseendSteps = {
    LSEEND::StepSize::step100ms, LSEEND::StepSize::step200ms, LSEEND::StepSize::step300ms,
    LSEEND::StepSize::step400ms, LSEEND::StepSize::step500ms};

// Mel frames fed per chunk: chunk, left context and right context, times the subsampling factor.
// For example, chunk 6, left 1 and right 7 with factor 8 gives (6+1+7)*8 = 112. isCompatible
// compares only this total, so a config that splits the same 112 frames differently still matches.
int64_t chunkMelFrames(const SortformerConfig& config) {
    return (config.chunkLen + config.chunkLeftContext + config.chunkRightContext) * config.subsamplingFactor;
}

}  // namespace

// The set is built once, on the first call, and later calls return a reference to that same set.
const std::set<std::string>& Diarizer::requiredModels() {
    static const std::set<std::string> models = fileSet({segmentationFile, embeddingFile});
    return models;
}

const std::set<std::string>& OfflineDiarizer::requiredModels() {
    static const std::set<std::string> models =
        fileSet({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return models;
}

const std::set<std::string>& Nemotron3::requiredAssets() {
    static const std::set<std::string> assets = fileSet({silenceEmbeddingFile, preEncodeProjectionFile});
    return assets;
}

// Sortformer

std::string_view Sortformer::rawValue(ModelPrecision precision) {
    // These strings are what fromRawValue matches against, so each must stay distinct.
    switch (precision) {
        case ModelPrecision::fp16:
            return "fp16";
        case ModelPrecision::palettized:
            return "palettized";
    }
    // Reached only for a value outside the listed cases. The empty view makes fileName start with
    // "/".
    return {};
}

// Bundles of both precisions sit under "v3". The precision picks the folder, not the file name.
std::string_view Sortformer::subdirectory(ModelPrecision precision) {
    switch (precision) {
        case ModelPrecision::fp16:
            return "v3/fp16";
        case ModelPrecision::palettized:
            return "v3/palettized";
    }
    return {};
}

std::string_view Sortformer::name(Variant variant) {
    return sortformerVariants[static_cast<size_t>(variant)].second;
}

// Layout "<subdirectory>/<name>.mlmodelc". For example, highContextV2_1 at palettized gives
// "v3/palettized/SortformerNvidiaHigh_v2.1.mlmodelc".
std::string Sortformer::fileName(Variant variant, ModelPrecision precision) {
    std::string file(subdirectory(precision));
    file += '/';
    file += name(variant);
    file += ".mlmodelc";
    return file;
}

// Each variant maps to its own preset. A value outside the cases falls back to the fastV2_1
// preset.
SortformerConfig Sortformer::defaultConfiguration(Variant variant) {
    switch (variant) {
        case Variant::fastV2:
            return SortformerConfig::fastV2();
        case Variant::fastV2_1:
            return SortformerConfig::fastV2_1();
        case Variant::balancedV2:
            return SortformerConfig::balancedV2();
        case Variant::balancedV2_1:
            return SortformerConfig::balancedV2_1();
        case Variant::highContextV2:
            return SortformerConfig::highContextV2();
        case Variant::highContextV2_1:
            return SortformerConfig::highContextV2_1();
        case Variant::efficientV2_1:
            return SortformerConfig::efficientV2_1();
    }
    return SortformerConfig::fastV2_1();
}

// A config fits a variant when its chunk mel frames, FIFO length and speaker-cache length equal
// the preset's. No other field, such as precision or modelVariant, is compared.
bool Sortformer::isCompatible(Variant variant, const SortformerConfig& config) {
    const SortformerConfig& preset = defaultConfiguration(variant);
    return chunkMelFrames(preset) == chunkMelFrames(config) && preset.fifoLen == config.fifoLen &&
           preset.spkcacheLen == config.spkcacheLen;
}

// The one-argument form always names the fp16 bundle.
std::string Sortformer::bundle(Variant variant) {
    return fileName(variant, ModelPrecision::fp16);
}

std::string Sortformer::bundle(Variant variant, ModelPrecision precision) {
    return fileName(variant, precision);
}

// A config with no modelVariant has no bundle, so the result is nullopt; otherwise the config's
// own precision is used.
std::optional<std::string> Sortformer::bundle(const SortformerConfig& config) {
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant, config.precision);
}

// Same layout as fileName, with offlineModelName in place of a variant name.
std::string Sortformer::offlineBundle(ModelPrecision precision) {
    std::string file(subdirectory(precision));
    file += '/';
    file += offlineModelName;
    file += ".mlmodelc";
    return file;
}

// Lists the seven fp16 bundles only; no palettized bundle and no offline bundle is included.
std::set<std::string> Sortformer::requiredModels() {
    std::set<std::string> models;
    for (auto variant : sortformerVariantCases)
        models.insert(fileName(variant, ModelPrecision::fp16));
    return models;
}

// LS-EEND

int64_t LSEEND::rawValue(StepSize step) {
    // The raw value is the enum's underlying integer, and fromRawValue compares against exactly
    // this number.
    return static_cast<int64_t>(step);
}

std::string_view LSEEND::description(StepSize step) {
    switch (step) {
        case StepSize::step100ms:
            return "100ms";
        case StepSize::step200ms:
            return "200ms";
        case StepSize::step300ms:
            return "300ms";
        case StepSize::step400ms:
            return "400ms";
        case StepSize::step500ms:
            return "500ms";
    }
    return {};
}

std::string_view LSEEND::name(Variant variant) {
    switch (variant) {
        case Variant::ami:
            return "ls_eend_ami";
        case Variant::callhome:
            return "ls_eend_ch";
        case Variant::dihard2:
            return "ls_eend_dih2";
        case Variant::dihard3:
            return "ls_eend_dih3";
    }
    return {};
}

// A variant's description is its model name, for example "ls_eend_ch" for callhome.
std::string_view LSEEND::description(Variant variant) {
    return name(variant);
}

Repo LSEEND::repo(Variant variant) {
    switch (variant) {
        case Variant::ami:
            return Repo::lseendAmi;
        case Variant::callhome:
            return Repo::lseendCallHome;
        case Variant::dihard2:
            return Repo::lseendDihard2;
        case Variant::dihard3:
            return Repo::lseendDihard3;
    }
    // An out-of-range variant falls back to the DIHARD 3 repository.
    return Repo::lseendDihard3;
}

// For example, ami with step300ms gives "ls_eend_ami_300ms".
std::string LSEEND::name(Variant variant, StepSize forStep) {
    std::string text(name(variant));
    text += '_';
    text += description(forStep);
    return text;
}

// Files live in one folder per step, for example "300ms/ls_eend_ami_300ms.mlmodelc".
std::string LSEEND::fileName(Variant variant, StepSize forStep) {
    std::string file(description(forStep));
    file += '/';
    file += name(variant, forStep);
    file += ".mlmodelc";
    return file;
}

std::vector<std::string> LSEEND::bundle(Variant variant, StepSize withStep) {
    return {fileName(variant, withStep)};
}

std::vector<std::string> LSEEND::defaultBundle() {
    return bundle(defaultVariant, defaultStep);
}

// The full cross product: 4 variants times 5 steps gives 20 file names.
std::set<std::string> LSEEND::requiredModels() {
    std::set<std::string> models;
    for (auto variant : lseendVariants) {
        for (auto step : lseendSteps)
            models.insert(fileName(variant, step));
    }
    return models;
}

}  // namespace tessaphone::ModelNames

// The allCases specialisations return spans over namespace-scope constexpr arrays, which last for
// the whole program.
template <>
std::span<const tessaphone::ModelNames::Sortformer::ModelPrecision>
platform::allCases<tessaphone::ModelNames::Sortformer::ModelPrecision>() {
    return tessaphone::ModelNames::sortformerPrecisions;
}

// Linear search with an exact, case-sensitive match, so "fp16" parses while "FP16" gives nullopt.
template <>
std::optional<tessaphone::ModelNames::Sortformer::ModelPrecision>
platform::fromRawValue<tessaphone::ModelNames::Sortformer::ModelPrecision>(std::string_view raw) {
    for (auto precision : tessaphone::ModelNames::sortformerPrecisions) {
        if (tessaphone::ModelNames::Sortformer::rawValue(precision) == raw) return precision;
    }
    return std::nullopt;
}

template <>
std::span<const tessaphone::ModelNames::Sortformer::Variant>
platform::allCases<tessaphone::ModelNames::Sortformer::Variant>() {
    return tessaphone::ModelNames::sortformerVariantCases;
}

template <>
std::span<const tessaphone::ModelNames::LSEEND::Variant>
platform::allCases<tessaphone::ModelNames::LSEEND::Variant>() {
    return tessaphone::ModelNames::lseendVariants;
}

template <>
std::span<const tessaphone::ModelNames::LSEEND::StepSize>
platform::allCases<tessaphone::ModelNames::LSEEND::StepSize>() {
    return tessaphone::ModelNames::lseendSteps;
}

// Matches by integer value; a number no listed step produces gives nullopt.
template <>
std::optional<tessaphone::ModelNames::LSEEND::StepSize>
platform::fromRawValue<tessaphone::ModelNames::LSEEND::StepSize>(int64_t raw) {
    for (auto step : tessaphone::ModelNames::lseendSteps) {
        if (tessaphone::ModelNames::LSEEND::rawValue(step) == raw) return step;
    }
    return std::nullopt;
}
