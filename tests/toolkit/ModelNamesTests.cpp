/*
 * Checks that the model-name tables return the exact file set each repository and variant needs,
 * and that the name helpers of the Ondrel, ParakeetUnified, Sortformer and LSEEND families build
 * consistent file names, keys and bundle paths. The shared constants near the top are expected
 * file sets that several table rows reuse, and `plus` extends them with the files a variant adds.
 * One table-driven test walks every row through `getRequiredModelNames` and checks that the rows
 * cover every `Repo` case. Each remaining test exercises one family's helpers against literal
 * names and against each other.
 */
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerConfig.hpp"
#include "toolkit/ModelNames.hpp"

namespace tessaphone {
namespace {

using Files = std::set<std::string>;

// Default set for `parakeetV3` with no variant or an unrecognized variant such as "INT4" or
// "int8v2". `parakeetRedux`, `parakeetUltra`, `kestrom2`, `fennic3` and `fennic3Clean` also return
// it, even for variants like "int4" that `parakeetV3` itself would honour.
const Files parakeetV3Int8 = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                              "JointDecisionv3.mlmodelc"};
// All four Ondrel models, returned when no variant is given or when the variant is not an exact
// key. For example, "v1.2" lacks the chunk part and "V1.2-256ms" differs in case.
const Files ondrelAll = {"ondrel-v1.3-4.8M-16ms.mlmodelc", "ondrel-v1.3-4.8M-256ms.mlmodelc",
                         "ondrel-v1.2-1.3M-16ms.mlmodelc", "ondrel-v1.2-1.3M-256ms.mlmodelc"};
// Both CTC repos return this pair whatever the variant, as the "x" row shows.
const Files ctc = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"};
// Shared by the three EOU repos (160, 320 and 1280), and the variant is ignored.
const Files eou = {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"};
// The encoder sits in a subdirectory, so entries here are relative paths, not bare names. All
// three streaming repos share the set.
const Files nemotronStreaming = {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                                 "joint.mlmodelc",        "decoder_joint.mlmodelc",        "tokenizer.json",
                                 "metadata.json"};
// Files the unified Parakeet model needs without an encoder. Recognized variants add exactly one
// encoder file through `plus`, and unrecognized ones return only this base.
const Files parakeetUnifiedBase = {"parakeet_unified_decoder.mlmodelc",
                                   "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
                                   "metadata.json"};
// Same layout as the Parakeet base, with the `nemotron_unified` prefix.
const Files nemotronUnifiedBase = {"nemotron_unified_decoder.mlmodelc",
                                   "nemotron_unified_joint_decision_single_step.mlmodelc", "vocab.json",
                                   "metadata.json"};
// The diarizer's default set, also returned for "Offline". Only the lowercase "offline" selects
// the offline files.
const Files diarizerOnline = {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};
// One fp16 bundle per Sortformer variant, listed in the variant order checked by
// `SortformerBundles`. Both `requiredModels()` and a missing variant return all seven.
const Files sortformerAll = {
    "v3/fp16/Sortformer_v2.mlmodelc",           "v3/fp16/Sortformer_v2.1.mlmodelc",
    "v3/fp16/SortformerNvidiaLow_v2.mlmodelc",  "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc",
    "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc", "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc",
    "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};
// The synthesis models common to the three `duvozaVir` repos. Each repo adds its vocabulary and
// its own voice files.
const Files kokoroModels = {"KokoroAlbert.mlmodelc",    "KokoroPostAlbert.mlmodelc",
                            "KokoroAlignment.mlmodelc", "KokoroProsody_v2.mlmodelc",
                            "KokoroNoise_v2.mlmodelc",  "KokoroVocoder.mlmodelc",
                            "KokoroTail_v2.mlmodelc"};
// Returned for no variant and for "t512". The other "t" variants replace the whole set with only
// the bert and sampler files at that length.
const Files styleTts2 = {"text_encoder_fp16.mlmodelc",       "bert_fp16.mlmodelc",
                         "ref_encoder_fp16.mlmodelc",        "fused_diffusion_sampler_fp16.mlmodelc",
                         "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                         "decoder_pre_fp16.mlmodelc",        "decoder_upsample_fp16.mlmodelc"};
// Everything except the vector estimator. The variant decides which estimator file or files are
// added.
const Files supertonicBase = {"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc", "Vocoder.mlmodelc",
                              "tts.json", "unicode_indexer.json"};
// Both Merisol repos need the same synthesizers, one per frame size, plus the encoder.
const Files merisol = {
    "synthesizer_f256.mlmodelc",  "synthesizer_f384.mlmodelc",  "synthesizer_f512.mlmodelc",
    "synthesizer_f640.mlmodelc",  "synthesizer_f768.mlmodelc",  "synthesizer_f896.mlmodelc",
    "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc", "encoder.mlmodelc"};
// All four Tolvane repos need the same three files, whatever their precision or version.
const Files tolvane = {"TolvaneText.mlmodelc", "TolvaneAcoustic.mlmodelc", "vocab.json"};
// Returned for no variant, "standard" and the capitalized "Extended". Only the lowercase
// "extended" switches to the longer flow and HiFT models.
const Files chatterboxNano = {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc",
                              "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", "FlowMean-N500-fp16.mlmodelc",
                              "HiFT-T1000-fp16.mlmodelc"};
// Returned for no variant, for "v3" and for "V2", because variant matching is case-sensitive.
// Lowercase "v2" and "v1" pick older decoders.
const Files cohere = {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v3.mlmodelc", "vocab.json"};

// `base` is taken by value, so the shared constants stay unchanged. Because the result is a set,
// an extra name already in `base` is simply absorbed.
Files plus(Files base, std::initializer_list<std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
}

// Builds the full LS-EEND list, 5 step sizes × 4 datasets = 20 entries. For example, "300ms" with
// "ls_eend_ch" gives "300ms/ls_eend_ch_300ms.mlmodelc".
Files lseendAll() {
    Files files;
    for (const char* step : {"100ms", "200ms", "300ms", "400ms", "500ms"}) {
        for (const char* name : {"ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3"})
            files.insert(std::string(step) + "/" + name + "_" + step + ".mlmodelc");
    }
    return files;
}

// One expectation: the repo, the variant string passed (nullopt means no variant at all), and the
// exact set of files expected back.
struct RequiredRow {
    Repo repo;
    std::optional<std::string> variant;
    Files expected;
};

// Every case with no variant and with the variants its family reads, including near misses
// (other capitals, a missing prefix) that must fall back to the default set.
std::vector<RequiredRow> requiredRows() {
    // Short name so that rows without a variant read as `none` in the table.
    const auto none = std::nullopt;
    // For `sortformer` and `nemotron3Diarization`, any variant string is returned unchanged as the
    // only file, even free text. LS-EEND instead appends ".mlmodelc", so "x" becomes "x.mlmodelc".
    // For the unified models, "streaming-A_B_C" selects the int8 streaming encoder, and a "-fp16"
    // suffix selects fp16. A geometry with a part missing, like "streaming-70_13", or with a path
    // in it, like "streaming-../x_1_2", falls back to the base set. VantryTTS picks "ane" files
    // only when asked and uses "gpu" otherwise.
    return {
        {Repo::pellora, none, {"pellora_fp16_options32.mlmodelc"}},
        {Repo::pellora, "anything", {"pellora_fp16_options32.mlmodelc"}},
        {Repo::vad, none, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::ondrel, none, ondrelAll},
        {Repo::ondrel, "v1.3-16ms", {"ondrel-v1.3-4.8M-16ms.mlmodelc"}},
        {Repo::ondrel, "v1.3-256ms", {"ondrel-v1.3-4.8M-256ms.mlmodelc"}},
        {Repo::ondrel, "v1.2-16ms", {"ondrel-v1.2-1.3M-16ms.mlmodelc"}},
        {Repo::ondrel, "v1.2-256ms", {"ondrel-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::ondrel, "v1.2", ondrelAll},
        {Repo::ondrel, "V1.2-256ms", ondrelAll},
        {Repo::parakeetV3, none, parakeetV3Int8},
        {Repo::parakeetV3, "int8", parakeetV3Int8},
        {Repo::parakeetV3,
         "int8-v2",
         {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3,
         "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "INT4", parakeetV3Int8},
        {Repo::parakeetV3, "int8v2", parakeetV3Int8},
        {Repo::parakeetRedux, none, parakeetV3Int8},
        {Repo::parakeetUltra, "int4", parakeetV3Int8},
        {Repo::kestrom2, none, parakeetV3Int8},
        {Repo::fennic3, "int8-v2", parakeetV3Int8},
        {Repo::fennic3Clean, none, parakeetV3Int8},
        {Repo::parakeetV2,
         none,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, none, ctc},
        {Repo::parakeetCtc06b, "x", ctc},
        {Repo::senseVoiceSmall, none, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::senseVoiceSmall, "INT8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::nemotron35TranscribeLite,
         none,
         {"coreml/lite_encoder_w48.mlmodelc", "coreml/lite_ctc_head_w48.mlmodelc", "assets/vocab.json",
          "assets/mel_window.bin", "assets/mel_filterbank.bin"}},
        {Repo::campPlus, none, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
        {Repo::fsmnVad, none, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
        {Repo::paraformerLargeZh,
         none,
         {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
          "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
        {Repo::parakeetJa,
         none,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::parakeetEou160, none, eou},
        {Repo::parakeetEou320, none, eou},
        {Repo::parakeetEou1280, "x", eou},
        {Repo::nemotronStreaming2240, none, nemotronStreaming},
        {Repo::nemotronStreaming1120, none, nemotronStreaming},
        {Repo::nemotronStreaming560, "x", nemotronStreaming},
        {Repo::parakeetUnified, none, parakeetUnifiedBase},
        {Repo::parakeetUnified, "offline",
         plus(parakeetUnifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "offline-int8",
         plus(parakeetUnifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "offline-fp16",
         plus(parakeetUnifiedBase, {"parakeet_unified_encoder.mlmodelc"})},
        {Repo::parakeetUnified, "offlinefp16",
         plus(parakeetUnifiedBase, {"parakeet_unified_encoder.mlmodelc"})},
        {Repo::parakeetUnified, "streaming-fp16", parakeetUnifiedBase},
        {Repo::parakeetUnified, "streaming-70_13_13",
         plus(parakeetUnifiedBase, {"parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc"})},
        {Repo::parakeetUnified, "streaming-70_13_13-fp16",
         plus(parakeetUnifiedBase, {"parakeet_unified_encoder_streaming_70_13_13.mlmodelc"})},
        {Repo::parakeetUnified, "streaming-70_13", parakeetUnifiedBase},
        {Repo::parakeetUnified, "streaming-../x_1_2", parakeetUnifiedBase},
        {Repo::nemotronUnified, "streaming-35_6_6-fp16",
         plus(nemotronUnifiedBase, {"nemotron_unified_encoder_streaming_35_6_6.mlmodelc"})},
        {Repo::parakeetUnified, "Offline-fp16", parakeetUnifiedBase},
        {Repo::nemotronUnified, none, nemotronUnifiedBase},
        {Repo::nemotronUnified, "offline",
         plus(nemotronUnifiedBase, {"nemotron_unified_encoder_int8.mlmodelc"})},
        {Repo::nemotronUnified, "offline-fp16",
         plus(nemotronUnifiedBase, {"nemotron_unified_encoder.mlmodelc"})},
        {Repo::nemotronUnified, "fp16", nemotronUnifiedBase},
        {Repo::nemotronMultilingual,
         none,
         {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
        {Repo::diarizer, none, diarizerOnline},
        {Repo::diarizer,
         "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
          "plda-parameters.json"}},
        {Repo::diarizer, "Offline", diarizerOnline},
        {Repo::kokoro, none, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::kokoro, "g2p-only", {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::duvozaVir, none, plus(kokoroModels, {"vocab.json", "af_heart.bin"})},
        {Repo::duvozaVirZh, none,
         plus(kokoroModels, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
        {Repo::duvozaVirJa, none, plus(kokoroModels, {"vocab.json", "voices/jf_alpha.bin"})},
        {Repo::sortformer, none, sortformerAll},
        {Repo::sortformer, "v3/palettized/Sortformer_v2.mlmodelc", {"v3/palettized/Sortformer_v2.mlmodelc"}},
        {Repo::sortformer, "anything at all", {"anything at all"}},
        {Repo::nemotron3Diarization, none, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::nemotron3Diarization, "model.mlmodelc", {"model.mlmodelc"}},
        {Repo::lseendAmi, none, lseendAll()},
        {Repo::lseendCallHome, none, lseendAll()},
        {Repo::lseendDihard2, none, lseendAll()},
        {Repo::lseendDihard3, none, lseendAll()},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
        {Repo::lseendDihard3, "x", {"x.mlmodelc"}},
        {Repo::ruvediDev,
         none,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
          "mimi_decoder.mlmodelc", "constants_bin"}},
        {Repo::multilingualG2p, none, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::parakeetTdtCtc110m,
         none,
         {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, none, cohere},
        {Repo::cohereTranscribeCoreml, "v3", cohere},
        {Repo::cohereTranscribeCoreml, "V2", cohere},
        {Repo::cohereTranscribeCoreml,
         "v2",
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
        {Repo::cohereTranscribeCoreml,
         "v1",
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2,
         none,
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "FP16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "fp16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "int8",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc",
          "vocab.json"}},
        {Repo::styletts2, none, styleTts2},
        {Repo::styletts2, "t512", styleTts2},
        {Repo::styletts2,
         "all",
         {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
          "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc",
          "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
        {Repo::styletts2, "t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "t256", {"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
        {Repo::supertonic3, none, plus(supertonicBase, {"VectorEstimator_v2.mlmodelc"})},
        {Repo::supertonic3, "dyn-int8",
         plus(supertonicBase, {"VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc"})},
        {Repo::supertonic3, "ane-fp16",
         plus(supertonicBase, {"VectorEstimatorVariants/VectorEstimator_v2_L128_fp16.mlmodelc",
                               "VectorEstimatorVariants/VectorEstimator_v2_L256_fp16.mlmodelc",
                               "VectorEstimatorVariants/VectorEstimator_v2_L512_fp16.mlmodelc"})},
        {Repo::supertonic3, "ANE-fp16", plus(supertonicBase, {"VectorEstimator_v2.mlmodelc"})},
        {Repo::neuTts,
         none,
         {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
          "NeuCodec-Decoder-fp16.mlmodelc"}},
        {Repo::vantrytts,
         "ane",
         {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::vantrytts,
         none,
         {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::merisolMicro, none, merisol},
        {Repo::merisolNano, none, merisol},
        {Repo::tolvaneInt8, none, tolvane},
        {Repo::tolvaneFp32, none, tolvane},
        {Repo::tolvaneV12Int8, none, tolvane},
        {Repo::tolvaneV12Fp32, none, tolvane},
        {Repo::chatterbox,
         none,
         {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc",
          "Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, none, chatterboxNano},
        {Repo::chatterboxNano, "standard", chatterboxNano},
        {Repo::chatterboxNano, "Extended", chatterboxNano},
        {Repo::chatterboxNano,
         "extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
    };
}

// Every row's expected set is compared, and then the set of repos seen is compared with all `Repo`
// cases. A new case added without a row therefore fails here.
TEST(ModelNamesTest, RequiredFilesOfEveryCaseAndVariant) {
    // The VantryTTS default variant comes from the environment.
    platform::sys::ScopedEnvironmentValue noOverride("TESSAPHONE_VANTRYTTS_VARIANT", std::nullopt);
    // Gathers the repos that have at least one row, for the coverage check after the loop.
    std::set<Repo> covered;
    for (const RequiredRow& row : requiredRows()) {
        // Labels each failure with the repo's raw value and the variant, or "(none)", so a failing
        // row can be found in the long table.
        SCOPED_TRACE(std::string(rawValue(row.repo)) + " variant " + row.variant.value_or("(none)"));
        // The view points into the row's string. That string lives for the whole loop because the
        // range-for keeps the vector returned by `requiredRows()` alive.
        std::optional<std::string_view> variant;
        if (row.variant) variant = *row.variant;
        // Compared as `std::set`, so the order of names does not matter and a duplicate name in
        // the result would go unseen.
        EXPECT_EQ(ModelNames::getRequiredModelNames(row.repo, variant), row.expected);
        covered.insert(row.repo);
    }
    // Building a set from the full case list makes the comparison ignore order. A missing or extra
    // repo shows up as a mismatch with the message below.
    auto all = platform::allCases<Repo>();
    EXPECT_EQ(covered, std::set<Repo>(all.begin(), all.end())) << "every case has a row";
}

// Ondrel file names join version, model size and chunk length. `variantKey` yields the same
// "v1.3-16ms" form that the table passes as a variant.
TEST(ModelNamesTest, OndrelNamesAndKeys) {
    // Version 1.2 maps to the 1.3M model and the batch chunk to "256ms".
    EXPECT_EQ(ModelNames::Ondrel::modelFile(OndrelVariant::v12, OndrelChunk::batch256ms),
              "ondrel-v1.2-1.3M-256ms.mlmodelc");
    EXPECT_EQ(ModelNames::Ondrel::variantKey(OndrelVariant::v13, OndrelChunk::realtime16ms), "v1.3-16ms");
    EXPECT_EQ(ModelNames::Ondrel::allModels(), ondrelAll);
    // With no variant, the required models are all models.
    EXPECT_EQ(ModelNames::Ondrel::requiredModels(std::nullopt), ondrelAll);
}

// `streamingEncoderFile` builds the name from the precision and the geometry string. The named
// constants must match what it produces for "70_13_13".
TEST(ModelNamesTest, UnifiedEncoderFiles) {
    using enum UnifiedEncoderPrecision;
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(int8, "70_13_13"),
              ModelNames::ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(fp16, "70_13_13"),
              ModelNames::ParakeetUnified::streamingEncoderFp16File);
    // Another geometry is formatted the same way: int8 adds an "_int8" suffix, and fp16 has none.
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(int8, "35_6_6"),
              "parakeet_unified_encoder_streaming_35_6_6_int8.mlmodelc");
    EXPECT_EQ(ModelNames::ParakeetUnified::offlineEncoderFile(int8),
              "parakeet_unified_encoder_int8.mlmodelc");
    // The offline fp16 encoder has no precision suffix at all.
    EXPECT_EQ(ModelNames::ParakeetUnified::offlineEncoderFile(fp16), "parakeet_unified_encoder.mlmodelc");
    EXPECT_EQ(ModelNames::ParakeetUnified::offlineEncoderInt8File, "parakeet_unified_encoder_int8.mlmodelc");
    EXPECT_EQ(ModelNames::ParakeetUnified::offlineEncoderFp16File, "parakeet_unified_encoder.mlmodelc");
}

// Walks the variants in declaration order against a literal table. The ASSERT stops the test
// before `names[i]` could be read out of range if the variant count changes.
TEST(ModelNamesTest, SortformerBundles) {
    using namespace ModelNames::Sortformer;
    const std::pair<Variant, const char*> names[] = {
        {Variant::fastV2, "Sortformer_v2"},
        {Variant::fastV2_1, "Sortformer_v2.1"},
        {Variant::balancedV2, "SortformerNvidiaLow_v2"},
        {Variant::balancedV2_1, "SortformerNvidiaLow_v2.1"},
        {Variant::highContextV2, "SortformerNvidiaHigh_v2"},
        {Variant::highContextV2_1, "SortformerNvidiaHigh_v2.1"},
        {Variant::efficientV2_1, "SortformerEfficient_v2.1"},
    };
    auto variants = platform::allCases<Variant>();
    ASSERT_EQ(variants.size(), std::size(names));
    for (size_t i = 0; i < variants.size(); ++i) {
        // The table order must match `allCases`, which the next check confirms.
        auto [variant, modelName] = names[i];
        EXPECT_EQ(variants[i], variant);
        EXPECT_EQ(name(variant), modelName);
        EXPECT_EQ(fileName(variant), std::string("v3/fp16/") + modelName + ".mlmodelc");
        // `bundle` without a precision equals `fileName`, so it defaults to the fp16 subdirectory.
        EXPECT_EQ(bundle(variant), fileName(variant));
        // Palettized precision only swaps the subdirectory and keeps the model name.
        EXPECT_EQ(bundle(variant, ModelPrecision::palettized),
                  std::string("v3/palettized/") + modelName + ".mlmodelc");
    }
    EXPECT_EQ(requiredModels(), sortformerAll);
    // The default bundle is derived from the default variant, so the two cannot drift apart.
    EXPECT_EQ(defaultBundle, fileName(defaultVariant));
    EXPECT_EQ(modelsSubdirectory, subdirectory(ModelPrecision::fp16));
    // The offline bundle keeps one model name and varies only the precision subdirectory.
    EXPECT_EQ(offlineBundle(ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(offlineBundle(ModelPrecision::palettized), "v3/palettized/SortformerOffline_v2.1.mlmodelc");

    EXPECT_EQ(rawValue(ModelPrecision::fp16), "fp16");
    EXPECT_EQ(rawValue(ModelPrecision::palettized), "palettized");
    // Conversion from a raw value is case-sensitive, so "Palettized" yields nullopt.
    EXPECT_EQ(platform::fromRawValue<ModelPrecision>("palettized"), ModelPrecision::palettized);
    EXPECT_EQ(platform::fromRawValue<ModelPrecision>("Palettized"), std::nullopt);
    EXPECT_EQ(platform::allCases<ModelPrecision>().size(), 2u);
}

// `bundle` of a configuration follows its `modelVariant` and `precision`. With no variant there is
// no bundle to name, so the result is nullopt.
TEST(ModelNamesTest, SortformerBundleOfAConfiguration) {
    using namespace ModelNames::Sortformer;
    SortformerConfig custom = SortformerConfig::balancedV2();
    custom.modelVariant = std::nullopt;
    EXPECT_EQ(bundle(custom), std::nullopt);

    // Precision comes from the configuration, so setting palettized moves the file into
    // "v3/palettized/".
    SortformerConfig palettized = SortformerConfig::efficientV2_1();
    palettized.precision = ModelPrecision::palettized;
    EXPECT_EQ(bundle(palettized), "v3/palettized/SortformerEfficient_v2.1.mlmodelc");
    EXPECT_EQ(bundle(SortformerConfig::fastV2()), "v3/fp16/Sortformer_v2.mlmodelc");
}

// `isCompatible` asks whether a configuration's input shapes match a variant's model. Different
// presets can match when their shapes agree, as `fastV2` and the `fastV2_1` configuration do.
TEST(ModelNamesTest, SortformerCompatibilityComparesTheInputShapes) {
    using namespace ModelNames::Sortformer;
    // Every variant must accept its own default configuration.
    for (auto variant : platform::allCases<Variant>()) {
        EXPECT_TRUE(isCompatible(variant, defaultConfiguration(variant))) << name(variant);
    }
    EXPECT_TRUE(isCompatible(Variant::fastV2, SortformerConfig::fastV2_1()));
    EXPECT_FALSE(isCompatible(Variant::fastV2, SortformerConfig::balancedV2()));  // FIFO 40 against 188
    EXPECT_FALSE(isCompatible(Variant::fastV2, SortformerConfig::efficientV2_1()));
    EXPECT_FALSE(isCompatible(Variant::highContextV2, SortformerConfig::fastV2()));

    // Only the sum of the chunk sizes counts, not how it is split.
    SortformerConfig shifted = SortformerConfig::fastV2();
    shifted.chunkLen = 5;
    shifted.chunkRightContext = 8;
    shifted.modelVariant = std::nullopt;
    EXPECT_TRUE(isCompatible(Variant::fastV2, shifted));
    // A speaker cache of 187 changes an input shape, so the same configuration is now rejected.
    shifted.spkcacheLen = 187;
    EXPECT_FALSE(isCompatible(Variant::fastV2, shifted));

    SortformerConfig coarser = SortformerConfig::fastV2();
    // Changing the subsampling factor alone is enough to fail the check.
    coarser.subsamplingFactor = 4;
    EXPECT_FALSE(isCompatible(Variant::fastV2, coarser));
}

// Checks the LS-EEND variant and step-size cases in order, their names and repos, and how a
// variant and a step combine into file names.
TEST(ModelNamesTest, LsEendBundles) {
    using namespace ModelNames::LSEEND;
    struct Row {
        Variant variant;
        const char* name;
        Repo repo;
    };
    const Row rows[] = {
        {Variant::ami, "ls_eend_ami", Repo::lseendAmi},
        {Variant::callhome, "ls_eend_ch", Repo::lseendCallHome},
        {Variant::dihard2, "ls_eend_dih2", Repo::lseendDihard2},
        {Variant::dihard3, "ls_eend_dih3", Repo::lseendDihard3},
    };
    auto variants = platform::allCases<Variant>();
    ASSERT_EQ(variants.size(), std::size(rows));
    for (size_t i = 0; i < variants.size(); ++i) {
        EXPECT_EQ(variants[i], rows[i].variant);
        EXPECT_EQ(name(rows[i].variant), rows[i].name);
        // `description` of a variant equals its `name`.
        EXPECT_EQ(description(rows[i].variant), rows[i].name);
        // Each variant maps to its own repo. These are the four repos that return `lseendAll()` in
        // the table.
        EXPECT_EQ(repo(rows[i].variant), rows[i].repo);
    }

    // Step sizes have raw values 1 to 5, in the order listed here. Their description is the
    // directory name.
    const std::pair<StepSize, const char*> steps[] = {{StepSize::step100ms, "100ms"},
                                                      {StepSize::step200ms, "200ms"},
                                                      {StepSize::step300ms, "300ms"},
                                                      {StepSize::step400ms, "400ms"},
                                                      {StepSize::step500ms, "500ms"}};
    auto stepCases = platform::allCases<StepSize>();
    ASSERT_EQ(stepCases.size(), std::size(steps));
    for (size_t i = 0; i < stepCases.size(); ++i) {
        EXPECT_EQ(stepCases[i], steps[i].first);
        // The raw value is the 1-based position, for example `step300ms` is 3.
        EXPECT_EQ(rawValue(steps[i].first), static_cast<int64_t>(i + 1));
        EXPECT_EQ(description(steps[i].first), steps[i].second);
        EXPECT_EQ(platform::fromRawValue<StepSize>(static_cast<int64_t>(i + 1)), steps[i].first);
    }
    // Values outside 1 to 5, including 0 and negatives, convert to nullopt.
    EXPECT_EQ(platform::fromRawValue<StepSize>(int64_t{0}), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<StepSize>(int64_t{6}), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<StepSize>(int64_t{-1}), std::nullopt);

    // The name joins the variant name and the step, for example "ls_eend_ch" and "300ms" give
    // "ls_eend_ch_300ms". `fileName` puts it in the step directory and adds ".mlmodelc".
    EXPECT_EQ(name(Variant::callhome, StepSize::step300ms), "ls_eend_ch_300ms");
    EXPECT_EQ(fileName(Variant::callhome, StepSize::step300ms), "300ms/ls_eend_ch_300ms.mlmodelc");
    // A bundle is a list holding the single file for that variant and step.
    EXPECT_EQ(bundle(Variant::dihard2, StepSize::step500ms),
              std::vector<std::string>{"500ms/ls_eend_dih2_500ms.mlmodelc"});
    // The default is the dihard3 model at 100 ms.
    EXPECT_EQ(defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    EXPECT_EQ(requiredModels(), lseendAll());
    // The 20 is the 4 variants times the 5 step sizes.
    EXPECT_EQ(requiredModels().size(), 20u);
}

}  // namespace
}  // namespace tessaphone
