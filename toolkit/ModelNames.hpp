#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/RawValue.hpp"
#include "toolkit/ASR/Canary/CanaryPrecision.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelChunk.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelVariant.hpp"
#include "toolkit/ParakeetEncoderPrecision.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevModelPlacement.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevPrecision.hpp"

namespace tessaphone {

struct SortformerConfig;

/// The toolkit's table of model file names: for every model family the compiled models and
/// assets its manager loads from the family's repository folder (`Repo`), the sets of files that
/// must be present before loading starts, and the rules that build names from a variant,
/// precision, chunk size or step. A file is named here and nowhere else.
///
/// Conventions:
///   - a "model name" is the stem of a compiled model ("Preprocessor"); a "file name" is a path
///     relative to the case's folder with "/" between subfolders: compiled models are folders
///     ending in ".mlmodelc", packages end in ".mlpackage", assets are ".json", ".bin", ".txt",
///     ".safetensors" files or folders ("constants_bin");
///   - a member named `…File` or `…Path` is the model name it extends followed by ".mlmodelc"
///     unless its value says otherwise;
///   - fixed names are `constexpr std::string_view`; fixed sets are functions returning a
///     `const std::set<std::string>&` built once on first use (thread-safe) and kept for the life
///     of the process; sets that depend on arguments or that the rules build afresh are returned
///     by value;
///   - variant strings are compared exactly and case-sensitively;
///   - Swift enumeration members (`Variant.name`, `Variant.fileName(precision:)`, ...) are free
///     functions taking the case first (`name(variant)`, `fileName(variant, precision)`).
/// Everything is pure and safe from any thread, except `VantryTts::variantOverride` and what
/// derives from it, which read the process environment on every call.
namespace ModelNames {

/// The files that must exist in `folderName(repo)` before the case's models may load. The variant
/// string matters only for the cases whose family reads one (precision, chunk, bucket, capacity,
/// an explicit file name, ...).
std::set<std::string> getRequiredModelNames(Repo repo, std::optional<std::string_view> variant);

// Recognition, voice activity, enhancement and option scoring

/// Option-scoring model.
namespace Pellora {
inline constexpr std::string_view model = "pellora_fp16_options32";
inline constexpr std::string_view modelFile = "pellora_fp16_options32.mlmodelc";
const std::set<std::string>& requiredModels();
}  // namespace Pellora

/// Silero voice-activity detector.
namespace VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const std::set<std::string>& requiredModels();
}  // namespace VAD

/// FSMN voice-activity detector.
namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
const std::set<std::string>& requiredModels();
}  // namespace FsmnVad

/// Echo-cancelling enhancement models, one bundle per version and chunk size.
namespace Ondrel {
/// Version prefix, "-", chunk text, ".mlmodelc": "ondrel-v1.3-4.8M-16ms.mlmodelc", ...
std::string modelFile(OndrelVariant variant, OndrelChunk chunk);
/// "v1.3" or "v1.2", "-", chunk text: "v1.3-16ms", "v1.3-256ms", "v1.2-16ms", "v1.2-256ms".
std::string variantKey(OndrelVariant variant, OndrelChunk chunk);
/// The four model files.
std::set<std::string> allModels();
/// The one file whose `variantKey` equals `variant`; all four when absent or unknown.
std::set<std::string> requiredModels(std::optional<std::string_view> variant);
}  // namespace Ondrel

/// Parakeet TDT transducers (version 2, version 3 and the fused TDT-CTC set).
namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
/// Preprocessor, encoder, decoder, joint decision (no vocabulary).
const std::set<std::string>& requiredModels();
/// Preprocessor, decoder, joint decision: the hybrid model has no separate encoder.
const std::set<std::string>& requiredModelsFused();
/// Preprocessor, the precision's encoder, decoder, "JointDecisionv3.mlmodelc".
std::set<std::string> requiredModelsV3(ParakeetEncoderPrecision precision);
}  // namespace ASR

/// Japanese Parakeet transducer.
namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
/// The four model files, not the vocabulary.
const std::set<std::string>& requiredModels();
}  // namespace TDTJa

/// CTC keyword-spotter models.
namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
const std::set<std::string>& requiredModels();
}  // namespace CTC

/// SenseVoice Small CTC recognizer.
namespace SenseVoice {
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
/// Preprocessor and the default encoder.
const std::set<std::string>& requiredModels();
/// Preprocessor and the encoder of "int8" or "fp32"; the default encoder for anything else.
std::set<std::string> requiredModels(std::optional<std::string_view> precision);
}  // namespace SenseVoice

/// Nemotron transcribe-lite long-window CTC recognizer.
namespace NemotronTranscribeLite {
inline constexpr std::string_view encoder = "lite_encoder_w48";
inline constexpr std::string_view ctcHead = "lite_ctc_head_w48";
inline constexpr std::string_view encoderFile = "coreml/lite_encoder_w48.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "coreml/lite_ctc_head_w48.mlmodelc";
inline constexpr std::string_view vocabularyFile = "assets/vocab.json";
inline constexpr std::string_view melWindowFile = "assets/mel_window.bin";
inline constexpr std::string_view melFilterbankFile = "assets/mel_filterbank.bin";
/// All five files.
const std::set<std::string>& requiredModels();
}  // namespace NemotronTranscribeLite

/// CAM++ speaker embedding.
namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";
const std::set<std::string>& requiredModels();
}  // namespace CampPlus

/// Paraformer large Chinese recognizer.
namespace ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
/// The six model files of both precisions, not the vocabulary.
const std::set<std::string>& requiredModels();
}  // namespace ParaformerZh

/// Canary attention encoder-decoder recognizer.
namespace Canary {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view projection = "Projection";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
/// Preprocessor, projection, the precision's encoder and decoder, vocabulary.
std::set<std::string> requiredModels(CanaryPrecision precision);
}  // namespace Canary

/// Cohere transcription models.
namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view decoderCacheExternalV3 = "cohere_decoder_cache_external_v3";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile =
    "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV3CompiledFile =
    "cohere_decoder_cache_external_v3.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
/// Encoder, version-3 decoder, vocabulary.
const std::set<std::string>& requiredModels();
/// Encoder, version-2 decoder, vocabulary.
const std::set<std::string>& requiredModelsV2();
/// Encoder, first decoder, vocabulary.
const std::set<std::string>& requiredModelsLegacy();
}  // namespace CohereTranscribe

/// End-of-utterance streaming transducer.
namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
/// The three model files and the vocabulary.
const std::set<std::string>& requiredModels();
}  // namespace ParakeetEOU

/// English cache-aware streaming Nemotron.
namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
/// Seven files with the 8-bit encoder; the plain "encoder.mlmodelc" is not required.
const std::set<std::string>& requiredModels();
}  // namespace NemotronStreaming

/// Multilingual cache-aware streaming Nemotron. No set of its own: `getRequiredModelNames` gives
/// the fixed seven-file set of `Repo::nemotronMultilingual`.
namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

/// Unified (offline and streaming) English Parakeet transducer: the application's recognizer.
namespace ParakeetUnified {
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File =
    "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
/// "parakeet_unified_encoder_streaming_" + suffix + "_int8.mlmodelc" (`int8`) or ".mlmodelc" (`fp16`).
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
/// "parakeet_unified_encoder_int8.mlmodelc" or "parakeet_unified_encoder.mlmodelc".
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
/// Decoder, joint decision, vocabulary and metadata; plus the offline encoder when the variant
/// begins with "offline" (the 16-bit one when it also ends with "fp16", else the 8-bit one), or the
/// streaming encoder of the context when the variant is a `streamingVariant`.
std::set<std::string> requiredModels(std::optional<std::string_view> variant);

/// The variant naming the offline encoder (both unified families): "offline", or "offline-fp16" for
/// the 16-bit encoder.
std::string offlineVariant(UnifiedEncoderPrecision precision);

/// The variant naming a streaming encoder (both unified families): "streaming-" + context suffix,
/// followed by "-fp16" for the 16-bit encoder ("streaming-70_13_13", "streaming-70_13_13-fp16").
inline constexpr std::string_view streamingVariantPrefix = "streaming-";
inline constexpr std::string_view streamingFp16Suffix = "-fp16";
std::string streamingVariant(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
}  // namespace ParakeetUnified

/// Unified multilingual Nemotron transducer.
namespace NemotronUnified {
/// As `ParakeetUnified::requiredModels` with the "nemotron_unified" files (`UnifiedModelFamily`
/// spells them).
std::set<std::string> requiredModels(std::optional<std::string_view> variant);
}  // namespace NemotronUnified

// Diarization

/// Segmentation and speaker-embedding diarizer.
namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
const std::set<std::string>& requiredModels();
}  // namespace Diarizer

/// Offline diarization pipeline (`Repo::diarizer` with the variant "offline").
namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view segmentationPath = "Segmentation.mlmodelc";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = "FBank.mlmodelc";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
/// The four model files and the PLDA parameters.
const std::set<std::string>& requiredModels();
}  // namespace OfflineDiarizer

/// Nemotron diarizer assets.
namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
/// A marker file name in the model folder, not a model.
inline constexpr std::string_view weightsVersionFile = ".tessaphone-nemotron3-weights";
const std::set<std::string>& requiredAssets();
}  // namespace Nemotron3

/// Sortformer streaming and offline diarizer bundles. A bundle lies in the precision's
/// subdirectory: "v3/fp16/Sortformer_v2.1.mlmodelc".
namespace Sortformer {

enum class ModelPrecision { fp16, palettized };
/// "fp16" or "palettized".
std::string_view rawValue(ModelPrecision precision);
/// "v3/fp16" or "v3/palettized".
std::string_view subdirectory(ModelPrecision precision);

/// The published streaming model variants; each matches the `SortformerConfig` preset of the
/// same name.
enum class Variant {
    fastV2,
    fastV2_1,
    balancedV2,
    balancedV2_1,
    highContextV2,
    highContextV2_1,
    efficientV2_1
};
/// The bundle's model name: "Sortformer_v2", "Sortformer_v2.1", "SortformerNvidiaLow_v2", ...
std::string_view name(Variant variant);
/// The precision's subdirectory, "/", the model name, ".mlmodelc" (Swift's `fileName` is the
/// default precision, `fp16`).
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
/// A copy of the `SortformerConfig` preset named after the variant (include
/// "toolkit/Diarizer/Sortformer/SortformerConfig.hpp" to use it).
SortformerConfig defaultConfiguration(Variant variant);
/// True when the variant's preset and `config` agree in (chunkLen + chunkLeftContext +
/// chunkRightContext) x subsamplingFactor, fifoLen and spkcacheLen: the sizes that fix the shapes
/// of the model's inputs.
bool isCompatible(Variant variant, const SortformerConfig& config);

inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";

/// `fileName(variant, fp16)`.
std::string bundle(Variant variant);
/// `fileName(variant, precision)`.
std::string bundle(Variant variant, ModelPrecision precision);
/// The bundle of the configuration's variant at its precision; nothing for a custom
/// configuration without a variant.
std::optional<std::string> bundle(const SortformerConfig& config);
/// The precision's subdirectory, "/SortformerOffline_v2.1.mlmodelc".
std::string offlineBundle(ModelPrecision precision);
/// The fp16 bundles of the seven variants (neither palettized nor offline bundles).
std::set<std::string> requiredModels();

}  // namespace Sortformer

/// LS-EEND diarizer: one bundle per dataset variant and step size, "<step>/<name>_<step>.mlmodelc".
namespace LSEEND {

/// Step sizes; the raw value is the step in tenths of a second (1 to 5).
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
int64_t rawValue(StepSize step);
/// "100ms" ... "500ms".
std::string_view description(StepSize step);

enum class Variant { ami, callhome, dihard2, dihard3 };
/// "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3".
std::string_view name(Variant variant);
/// The same as `name`.
std::string_view description(Variant variant);
/// `Repo::lseendAmi`, `lseendCallHome`, `lseendDihard2`, `lseendDihard3`.
Repo repo(Variant variant);
/// The name, "_", the step: "ls_eend_dih3_100ms".
std::string name(Variant variant, StepSize forStep);
/// The step folder, then the bundle: "100ms/ls_eend_dih3_100ms.mlmodelc".
std::string fileName(Variant variant, StepSize forStep);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
/// A one-element list holding `fileName(variant, withStep)`.
std::vector<std::string> bundle(Variant variant, StepSize withStep);
/// `bundle(dihard3, step100ms)`.
std::vector<std::string> defaultBundle();
/// The 20 files of all four variants at all five steps.
std::set<std::string> requiredModels();

}  // namespace LSEEND

// Speech synthesis and grapheme-to-phoneme

/// The shared neural English grapheme-to-phoneme model, at the root of the Kokoro repository
/// (`Repo::kokoro`).
namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
const std::set<std::string>& requiredModels();
}  // namespace G2P

/// Multilingual grapheme-to-phoneme model.
namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
const std::set<std::string>& requiredModels();
}  // namespace MultilingualG2P

/// Kokoro voice models on the neural engine (English, Chinese, Japanese subfolders). These
/// members hold file names directly.
namespace DuvozaVir {
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody_v2.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
/// The seven model files, `albert` to `tail`.
const std::set<std::string>& requiredCoreMLModels();
/// The models, vocabulary and "af_heart.bin".
const std::set<std::string>& requiredModels();
/// The models, vocabulary, "voices/zf_001.bin" and "g2pw/g2pw.mlmodelc".
const std::set<std::string>& requiredModelsZh();
/// The models, vocabulary and "voices/jf_alpha.bin".
const std::set<std::string>& requiredModelsJa();
}  // namespace DuvozaVir

/// Pocket TTS.
namespace RuvediDEV {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
/// A folder of constant tensors.
inline constexpr std::string_view constantsBinDir = "constants_bin";
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";

/// The function names of the stateful model bundle.
namespace StateFunction {
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
inline constexpr std::string_view decode = "decode";
inline constexpr std::string_view generateDecode = "generate_decode";
}  // namespace StateFunction

/// "flowlm_step.mlmodelc" (`fp16`) or "flowlm_stepv2.mlmodelc" (`int8`). Swift's stored
/// `flowlmStepFile` is `flowlmStepFile(RuvediDevPrecision::fp16)`.
std::string_view flowlmStepFile(RuvediDevPrecision precision = RuvediDevPrecision::fp16);
/// The GPU set at fp16: conditioning prefill, flow LM step, fused flow decoder, Mimi decoder,
/// constants folder.
const std::set<std::string>& requiredModels();
/// `requiredModels(precision, gpu)`.
std::set<std::string> requiredModels(RuvediDevPrecision precision);
/// The set of the placement; the precision matters only for `gpu`.
std::set<std::string> requiredModels(RuvediDevPrecision precision, RuvediDevModelPlacement placement);
}  // namespace RuvediDEV

/// StyleTTS2.
namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File =
    "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File =
    "fused_diffusion_sampler_fp16_t256.mlmodelc";
/// The eight model files.
const std::set<std::string>& requiredModels();
/// The six bucket files.
const std::set<std::string>& allModels();
/// The two files of the bucket of 64, 128 or 256 tokens; empty for any other number.
std::set<std::string> bucketModels(int64_t forT);
}  // namespace StyleTTS2

/// Supertonic 3.
namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder_v2";
inline constexpr std::string_view durationPredictor = "DurationPredictor_v2";
inline constexpr std::string_view vectorEstimator = "VectorEstimator_v2";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder_v2.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor_v2.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
inline constexpr std::array<int64_t, 3> aneBuckets = {128, 256, 512};
/// The four model files.
const std::set<std::string>& requiredModels();
/// Text encoder, duration predictor, vocoder.
const std::set<std::string>& sharedModelFiles();
/// "tts.json" and "unicode_indexer.json".
const std::set<std::string>& companionFiles();
/// "tts.json" and "unicode_indexer.json" (the same two files). Not to be confused with
/// `requiredFiles(veVariant)`, which is the whole set for a vector-estimator variant.
const std::set<std::string>& requiredFiles();
/// "VectorEstimator_v2", then "_L" and the bucket when given, then "_" and the suffix when given.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix,
                                std::optional<int64_t> bucket);
/// The name and ".mlmodelc", under "VectorEstimatorVariants/" when a suffix or a bucket is given;
/// with neither, "VectorEstimator_v2.mlmodelc" at the top of the folder (Swift's stored
/// `vectorEstimatorFile`).
std::string vectorEstimatorFile(std::optional<std::string_view> precisionSuffix = std::nullopt,
                                std::optional<int64_t> bucket = std::nullopt);
/// The shared models and companion files plus the vector estimator(s) of the variant: none or an
/// unknown string gives the default estimator; "dyn-<s>" the dynamic estimator with suffix s;
/// "ane-<s>" the three bucketed estimators with suffix s.
std::set<std::string> requiredFiles(std::optional<std::string_view> veVariant);
}  // namespace Supertonic3

/// Merisol (micro and nano sizes share the names).
namespace Merisol {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
/// Frame counts of the synthesizer buckets, ascending.
inline constexpr std::array<int64_t, 8> frameBuckets = {256, 384, 512, 640, 768, 896, 1024, 2048};
/// "synthesizer_f<frames>.mlmodelc".
std::string synthesizerFile(int64_t frames);
/// The eight synthesizer files and the encoder.
const std::set<std::string>& requiredModels();
}  // namespace Merisol

/// Tolvane (all four weight folders share the names).
namespace Tolvane {
inline constexpr std::string_view textFile = "TolvaneText.mlmodelc";
inline constexpr std::string_view acousticFile = "TolvaneAcoustic.mlmodelc";
inline constexpr std::string_view vocabFile = "vocab.json";
const std::set<std::string>& requiredModels();
}  // namespace Tolvane

/// VantryTTS. The text encoder and flow-matching decoder lie in a subfolder per variant ("gpu"
/// or "ane"); the default variant can be chosen with the environment variable
/// "TESSAPHONE_VANTRYTTS_VARIANT".
namespace VantryTts {
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";
inline constexpr std::string_view variantEnvironmentVariable = "TESSAPHONE_VANTRYTTS_VARIANT";
/// The environment variable, trimmed of white space and newlines and lower-cased, when it is
/// "gpu" or "ane"; nothing otherwise. Read anew on every call.
std::optional<std::string> variantOverride();
/// `variantOverride()`, else "gpu".
std::string defaultVariant();
/// The variant, "/TextEncoder.mlmodelc".
std::string textEncoderFile(std::string_view variant);
/// The variant, "/FmDecoder.mlmodelc".
std::string fmDecoderFile(std::string_view variant);
/// Text encoder and decoder of the variant (used unchanged; `defaultVariant()` when none), both
/// vocoders, "tokens.txt" and "config.json".
std::set<std::string> requiredFiles(std::optional<std::string_view> variant);
}  // namespace VantryTts

/// NeuTTS.
namespace NeuTts {
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
/// The three model files (not the tokenizer).
const std::set<std::string>& requiredModels();
}  // namespace NeuTts

/// Chatterbox multilingual.
namespace Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
/// The four model files.
const std::set<std::string>& requiredModels();
/// Tables, default voice, tokenizer, in this order.
inline constexpr std::array<std::string_view, 3> auxFiles = {tablesFile, defaultVoiceFile, tokenizerFile};
}  // namespace Chatterbox

/// Chatterbox Nano.
namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";
/// Prefill, decode, and the standard flow and vocoder.
const std::set<std::string>& requiredModels();
/// The standard set, or with the extended flow and vocoder; prefill and decode are shared.
std::set<std::string> requiredModels(ChatterboxNanoOutputCapacity capacity);
/// Tables, default voice, vocabulary, merges, added tokens, in this order.
inline constexpr std::array<std::string_view, 5> auxFiles = {tablesFile, defaultVoiceFile, vocabFile,
                                                             mergesFile, addedTokensFile};
}  // namespace ChatterboxNano

}  // namespace ModelNames

}  // namespace tessaphone

/// `fp16`, `palettized`.
template <>
std::span<const tessaphone::ModelNames::Sortformer::ModelPrecision>
platform::allCases<tessaphone::ModelNames::Sortformer::ModelPrecision>();
/// The precision with this raw value (exact), or nothing.
template <>
std::optional<tessaphone::ModelNames::Sortformer::ModelPrecision>
platform::fromRawValue<tessaphone::ModelNames::Sortformer::ModelPrecision>(std::string_view raw);
/// The seven variants, in declaration order.
template <>
std::span<const tessaphone::ModelNames::Sortformer::Variant>
platform::allCases<tessaphone::ModelNames::Sortformer::Variant>();
/// `ami`, `callhome`, `dihard2`, `dihard3`.
template <>
std::span<const tessaphone::ModelNames::LSEEND::Variant>
platform::allCases<tessaphone::ModelNames::LSEEND::Variant>();
/// `step100ms` ... `step500ms`.
template <>
std::span<const tessaphone::ModelNames::LSEEND::StepSize>
platform::allCases<tessaphone::ModelNames::LSEEND::StepSize>();
/// The step with this raw value (1 to 5), or nothing.
template <>
std::optional<tessaphone::ModelNames::LSEEND::StepSize>
platform::fromRawValue<tessaphone::ModelNames::LSEEND::StepSize>(int64_t raw);
