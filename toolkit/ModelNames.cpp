/*
 * Maps each repository case to the set of file names that must exist in its folder before its
 * models load. A single switch either hands off to the family's own set function or builds the set
 * here. Where a family reads a variant string, the switch parses it into a precision, capacity or
 * file name, or passes it through unchanged. A variant that is absent or not recognised falls back
 * to the family's default set. `variantOr` serves the two diarizer cases whose variant is itself a
 * file name.
 */
#include "toolkit/ModelNames.hpp"

#include <initializer_list>

#include "toolkit/ModelNames+FileSet.hpp"

namespace tessaphone::ModelNames {

using detail::fileSet;

namespace {

/// The variant itself as the one required file when given, else the family's full set.
std::set<std::string> variantOr(std::optional<std::string_view> variant, std::set<std::string> all) {
    // The variant is used verbatim as a relative file name, with no ".mlmodelc" appended, unlike
    // the LS-EEND cases.
    if (variant) return {std::string(*variant)};
    return all;
}

}  // namespace

// Each `variant == "..."` test compares an optional, so an absent variant never matches and always
// takes the default branch.
std::set<std::string> getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    switch (repo) {
        case Repo::pellora:
            return Pellora::requiredModels();
        case Repo::vad:
            return VAD::requiredModels();
        case Repo::ondrel:
            return Ondrel::requiredModels(variant);
        case Repo::parakeetV3: {
            // Starts at int8 and changes only on an exact match with the raw value of int8V2 or
            // int4; any other string, or none, keeps the 8-bit encoder.
            auto precision = ParakeetEncoderPrecision::int8;
            if (variant == rawValue(ParakeetEncoderPrecision::int8V2)) {
                precision = ParakeetEncoderPrecision::int8V2;
            } else if (variant == rawValue(ParakeetEncoderPrecision::int4)) {
                precision = ParakeetEncoderPrecision::int4;
            }
            return ASR::requiredModelsV3(precision);
        }
        // The fine-tuned transducer versions ship the version-3 set with the 8-bit encoder.
        case Repo::parakeetRedux:
        case Repo::parakeetUltra:
        case Repo::kestrom2:
        case Repo::fennic3:
        case Repo::fennic3Clean:
            // The variant is ignored here; the set pairs the plain encoder with the version-3
            // joint "JointDecisionv3.mlmodelc".
            return fileSet({ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointV3File});
        case Repo::parakeetV2:
            return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b:
            return CTC::requiredModels();
        case Repo::senseVoiceSmall:
            return SenseVoice::requiredModels(variant);
        case Repo::nemotron35TranscribeLite:
            return NemotronTranscribeLite::requiredModels();
        case Repo::campPlus:
            return CampPlus::requiredModels();
        case Repo::fsmnVad:
            return FsmnVad::requiredModels();
        case Repo::paraformerLargeZh:
            return ParaformerZh::requiredModels();
        case Repo::parakeetJa:
            return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280:
            return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560:
            return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified:
            return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronUnified:
            return NemotronUnified::requiredModels(variant);
        case Repo::nemotronMultilingual:
            // Seven names in all: the four stage models of the namespace, plus three fused or
            // batched bundles that are named only here.
            return fileSet({NemotronMultilingualStreaming::preprocessorFile,
                            NemotronMultilingualStreaming::encoderFile,
                            NemotronMultilingualStreaming::decoderFile,
                            NemotronMultilingualStreaming::jointFile, "decoder_joint.mlmodelc",
                            "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"});
        case Repo::diarizer:
            // Only the exact string "offline" selects the pipeline set; any other variant gets the
            // segmentation and embedding pair.
            if (variant == "offline") return OfflineDiarizer::requiredModels();
            return Diarizer::requiredModels();
        case Repo::kokoro:
            return G2P::requiredModels();
        case Repo::duvozaVir:
            return DuvozaVir::requiredModels();
        case Repo::duvozaVirZh:
            return DuvozaVir::requiredModelsZh();
        case Repo::duvozaVirJa:
            return DuvozaVir::requiredModelsJa();
        case Repo::sortformer:
            // With no variant, all seven fp16 streaming bundles are required, and neither
            // palettized nor offline bundles are included.
            return variantOr(variant, Sortformer::requiredModels());
        case Repo::nemotron3Diarization:
            return variantOr(variant, Nemotron3::requiredAssets());
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            // A variant names one bundle without its extension; without one every bundle of
            // every LS-EEND variant is required, whichever folder this is.
            if (variant) return {std::string(*variant) + ".mlmodelc"};
            return LSEEND::requiredModels();
        case Repo::ruvediDev:
            return RuvediDEV::requiredModels();
        case Repo::multilingualG2p:
            return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m:
            return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml:
            // "v2" and "v1" select the older decoders, and anything else gets the set with the
            // version-3 decoder.
            if (variant == "v2") return CohereTranscribe::requiredModelsV2();
            if (variant == "v1") return CohereTranscribe::requiredModelsLegacy();
            return CohereTranscribe::requiredModels();
        case Repo::canary1bV2: {
            // Unlike Parakeet, the default here is int4, and only the exact raw values of fp16 or
            // int8 change it.
            auto precision = CanaryPrecision::int4;
            if (variant == rawValue(CanaryPrecision::fp16)) {
                precision = CanaryPrecision::fp16;
            } else if (variant == rawValue(CanaryPrecision::int8)) {
                precision = CanaryPrecision::int8;
            }
            return Canary::requiredModels(precision);
        }
        case Repo::styletts2:
            // "all" gives the six bucket files, "t64"/"t128"/"t256" give the two files of that
            // bucket, and anything else gives the eight base models.
            if (variant == "all") return StyleTTS2::allModels();
            if (variant == "t64") return StyleTTS2::bucketModels(64);
            if (variant == "t128") return StyleTTS2::bucketModels(128);
            if (variant == "t256") return StyleTTS2::bucketModels(256);
            return StyleTTS2::requiredModels();
        case Repo::supertonic3:
            // The variant is handed on unchanged, and the family parses it itself.
            return Supertonic3::requiredFiles(variant);
        case Repo::neuTts:
            return NeuTts::requiredModels();
        case Repo::vantrytts:
            return VantryTts::requiredFiles(variant);
        case Repo::merisolMicro:
        case Repo::merisolNano:
            return Merisol::requiredModels();
        case Repo::tolvaneInt8:
        case Repo::tolvaneFp32:
        case Repo::tolvaneV12Int8:
        case Repo::tolvaneV12Fp32:
            return Tolvane::requiredModels();
        case Repo::chatterbox:
            return Chatterbox::requiredModels();
        case Repo::chatterboxNano:
            // Only the extended capacity's raw value selects the longer flow and vocoder; any
            // other string keeps the standard set.
            if (variant == rawValue(ChatterboxNanoOutputCapacity::extended)) {
                return ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended);
            }
            return ChatterboxNano::requiredModels();
    }
    // Every case above returns, so this is reached only for a `Repo` value outside its
    // enumerators, and it yields an empty set, meaning nothing is required.
    return {};
}

}  // namespace tessaphone::ModelNames
