/*
 * Checks the file names ModelNames returns for the speech synthesis model families. Sets are
 * chosen by precision and placement, length bucket, variant prefix, frame bucket, output capacity
 * and language. The tests also cover the rules that build variant file names and a variant
 * override read from an environment variable. Sets are compared as std::set, so order never
 * matters and sizes count distinct names.
 */
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "toolkit/ModelNames.hpp"

namespace tessaphone {
namespace {

using Files = std::set<std::string>;

TEST(ModelNamesSpeechSynthesisTest, PocketTtsSetsByPrecisionAndPlacement) {
    using namespace ModelNames::RuvediDEV;
    using enum RuvediDevModelPlacement;
    // Every set carries mimi_decoder and constants_bin; fp16 and int8 on the GPU differ only in
    // the flow LM step file.
    const Files gpuFp16 = {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                           "mimi_decoder.mlmodelc", "constants_bin"};
    const Files gpuInt8 = {"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                           "mimi_decoder.mlmodelc", "constants_bin"};
    const Files aneFiles = {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc",
                            "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"};
    const Files stateFiles = {"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"};

    // The default is fp16 on the GPU, and naming int8 without a placement also means the GPU.
    EXPECT_EQ(requiredModels(), gpuFp16);
    EXPECT_EQ(requiredModels(RuvediDevPrecision::fp16), gpuFp16);
    EXPECT_EQ(requiredModels(RuvediDevPrecision::int8), gpuInt8);
    EXPECT_EQ(requiredModels(RuvediDevPrecision::int8, gpu), gpuInt8);
    // Both ane placements ignore precision: every case gives the same set.
    for (auto precision : platform::allCases<RuvediDevPrecision>()) {
        EXPECT_EQ(requiredModels(precision, ane), aneFiles) << caseName(precision);
        EXPECT_EQ(requiredModels(precision, aneState), stateFiles) << caseName(precision);
    }
    EXPECT_EQ(flowlmStepFile(), "flowlm_step.mlmodelc");
    EXPECT_EQ(flowlmStepFile(RuvediDevPrecision::int8), "flowlm_stepv2.mlmodelc");
    EXPECT_EQ(mimiEncoderFile, "mimi_encoderv2.mlmodelc");
    EXPECT_EQ(mimiEncoderV3File, "mimi_encoderv3.mlmodelc");
    EXPECT_EQ(StateFunction::generateDecode, "generate_decode");
}

TEST(ModelNamesSpeechSynthesisTest, StyleTts2Buckets) {
    using namespace ModelNames::StyleTTS2;
    // Only 64, 128 and 256 name buckets; nearby values, zero, negatives and 512 all give an empty
    // set.
    EXPECT_EQ(bucketModels(64),
              (Files{"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}));
    EXPECT_EQ(bucketModels(256),
              (Files{"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}));
    for (int64_t t : {0, 32, 63, 65, 512, -64})
        EXPECT_TRUE(bucketModels(t).empty()) << t;
    // The three buckets together are exactly allModels, so it holds no file outside them.
    Files union_ = bucketModels(64);
    for (int64_t t : {128, 256}) {
        auto bucket = bucketModels(t);
        union_.insert(bucket.begin(), bucket.end());
    }
    EXPECT_EQ(union_, allModels());
}

TEST(ModelNamesSpeechSynthesisTest, SupertonicVectorEstimatorNames) {
    using namespace ModelNames::Supertonic3;
    struct Row {
        std::optional<std::string_view> suffix;
        std::optional<int64_t> bucket;
        const char* name;
        const char* file;
    };
    // The name is VectorEstimator_v2, then _L<bucket>, then _<suffix>, and any bucket or suffix
    // moves the file into VectorEstimatorVariants/. For fp16 and 128 this gives
    // VectorEstimator_v2_L128_fp16.
    const Row rows[] = {
        {std::nullopt, std::nullopt, "VectorEstimator_v2", "VectorEstimator_v2.mlmodelc"},
        {"int8", std::nullopt, "VectorEstimator_v2_int8",
         "VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc"},
        {std::nullopt, 256, "VectorEstimator_v2_L256",
         "VectorEstimatorVariants/VectorEstimator_v2_L256.mlmodelc"},
        // The bucket comes before the suffix.
        {"fp16", 128, "VectorEstimator_v2_L128_fp16",
         "VectorEstimatorVariants/VectorEstimator_v2_L128_fp16.mlmodelc"},
        // An empty suffix still adds its separator.
        {"", std::nullopt, "VectorEstimator_v2_", "VectorEstimatorVariants/VectorEstimator_v2_.mlmodelc"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(vectorEstimatorName(row.suffix, row.bucket), row.name);
        EXPECT_EQ(vectorEstimatorFile(row.suffix, row.bucket), row.file);
    }
    EXPECT_EQ(vectorEstimatorFile(), "VectorEstimator_v2.mlmodelc");
}

TEST(ModelNamesSpeechSynthesisTest, SupertonicSetsByVariant) {
    using namespace ModelNames::Supertonic3;
    const Files companions = {"tts.json", "unicode_indexer.json"};
    // With no argument only the two companion files are required. Passing nullopt gives the four
    // default models plus those two, 6 names.
    EXPECT_EQ(requiredFiles(), companions);
    EXPECT_EQ(companionFiles(), companions);
    EXPECT_EQ(sharedModelFiles(),
              (Files{"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc", "Vocoder.mlmodelc"}));
    EXPECT_EQ(requiredModels(), (Files{"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc",
                                       "VectorEstimator_v2.mlmodelc", "Vocoder.mlmodelc"}));

    EXPECT_EQ(requiredFiles(std::nullopt).size(), 6u);
    EXPECT_TRUE(requiredFiles(std::nullopt).contains("VectorEstimator_v2.mlmodelc"));

    // A variant starting with ane- swaps the plain estimator for bucketed ones carrying the rest
    // as suffix, 8 names here. A variant starting with dyn- uses the unbucketed suffixed name and
    // keeps 6.
    const Files ane = requiredFiles("ane-int8");
    EXPECT_EQ(ane.size(), 8u);
    EXPECT_TRUE(ane.contains("VectorEstimatorVariants/VectorEstimator_v2_L512_int8.mlmodelc"));
    EXPECT_FALSE(ane.contains("VectorEstimator_v2.mlmodelc"));

    const Files dyn = requiredFiles("dyn-");
    EXPECT_EQ(dyn.size(), 6u);
    EXPECT_TRUE(dyn.contains("VectorEstimatorVariants/VectorEstimator_v2_.mlmodelc"));

    EXPECT_TRUE(requiredFiles("ane-").contains("VectorEstimatorVariants/VectorEstimator_v2_L128_.mlmodelc"));
    // Prefixes are case-sensitive and need the dash: ANE-int8 and dyn fall back to the default
    // set.
    EXPECT_EQ(requiredFiles("ANE-int8"), requiredFiles(std::nullopt));
    EXPECT_EQ(requiredFiles("dyn"), requiredFiles(std::nullopt));
}

TEST(ModelNamesSpeechSynthesisTest, MerisolSynthesizerBuckets) {
    using namespace ModelNames::Merisol;
    // There are nine names: the encoder and one synthesizer per frame bucket. The first bucket is
    // 256 and the last 2048.
    EXPECT_EQ(synthesizerFile(384), "synthesizer_f384.mlmodelc");
    EXPECT_EQ(requiredModels().size(), 9u);
    for (int64_t frames : frameBuckets)
        EXPECT_TRUE(requiredModels().contains(synthesizerFile(frames))) << frames;
    EXPECT_TRUE(requiredModels().contains("encoder.mlmodelc"));
    EXPECT_EQ(frameBuckets.front(), 256);
    EXPECT_EQ(frameBuckets.back(), 2048);
}

TEST(ModelNamesSpeechSynthesisTest, VantryTtsVariantFromTheEnvironment) {
    using namespace ModelNames::VantryTts;
    const char* variable = "TESSAPHONE_VANTRYTTS_VARIANT";
    struct Row {
        std::optional<std::string> environment;
        std::optional<std::string> override_;
    };
    // The value is trimmed of surrounding whitespace and lower-cased, and only ane or gpu is
    // accepted. An empty value, an unknown name, an inner space or ane-state gives no override,
    // and the default is then gpu.
    const Row rows[] = {
        {std::nullopt, std::nullopt}, {"ane", "ane"},     {"gpu", "gpu"},        {" ANE\n", "ane"},
        {"\tGpu \r\n", "gpu"},        {"", std::nullopt}, {"npu", std::nullopt}, {"a ne", std::nullopt},
        {"ane-state", std::nullopt},
    };
    for (const Row& row : rows) {
        platform::sys::ScopedEnvironmentValue value(variable, row.environment);
        SCOPED_TRACE(row.environment.value_or("(unset)"));
        EXPECT_EQ(variantOverride(), row.override_);
        const std::string expectedDefault = row.override_.value_or("gpu");
        EXPECT_EQ(defaultVariant(), expectedDefault);
        // Without a variant the set follows the environment; a given variant is used unchanged.
        const Files expected = {expectedDefault + "/TextEncoder.mlmodelc",
                                expectedDefault + "/FmDecoder.mlmodelc",
                                "vocoder/Vocoder282.mlmodelc",
                                "vocoder/Vocoder555.mlmodelc",
                                "tokens.txt",
                                "config.json"};
        // Six names: the variant's text encoder and decoder, two shared vocoders, tokens and
        // config. The repository lookup gives the same set.
        EXPECT_EQ(requiredFiles(std::nullopt), expected);
        EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::vantrytts, std::nullopt), expected);
        // An explicit variant is not checked against the accepted names; it is used as the folder
        // exactly as written.
        const Files custom = requiredFiles("cpu-experimental");
        EXPECT_TRUE(custom.contains("cpu-experimental/TextEncoder.mlmodelc"));
        EXPECT_TRUE(custom.contains("cpu-experimental/FmDecoder.mlmodelc"));
        EXPECT_EQ(custom.size(), 6u);
    }
    EXPECT_EQ(textEncoderFile("ane"), "ane/TextEncoder.mlmodelc");
    EXPECT_EQ(fmDecoderFile("gpu"), "gpu/FmDecoder.mlmodelc");
}

TEST(ModelNamesSpeechSynthesisTest, ChatterboxNanoCapacities) {
    using namespace ModelNames::ChatterboxNano;
    // Standard is the default capacity, and extended names four fp16 bundles sized for it.
    EXPECT_EQ(requiredModels(ChatterboxNanoOutputCapacity::standard), requiredModels());
    const Files extended = requiredModels(ChatterboxNanoOutputCapacity::extended);
    EXPECT_EQ(extended,
              (Files{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                     "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}));
    EXPECT_EQ(auxFiles, (std::array<std::string_view, 5>{
                            "tables/tables.safetensors", "tables/voice-default.safetensors",
                            "tokenizer/vocab.json", "tokenizer/merges.txt", "tokenizer/added_tokens.json"}));
    // The two auxiliary lists share both tables files but use different tokenizer files.
    EXPECT_EQ(
        ModelNames::Chatterbox::auxFiles,
        (std::array<std::string_view, 3>{"tables/tables.safetensors", "tables/voice-default.safetensors",
                                         "tokenizer/grapheme_mtl_merged_expanded_v1.json"}));
}

TEST(ModelNamesSpeechSynthesisTest, KokoroSetsShareTheStageModels) {
    using namespace ModelNames::DuvozaVir;
    // Seven stage bundles appear in every language set along with vocab.json. The remaining
    // entries bring requiredModels to 9, requiredModelsZh to 10 and requiredModelsJa to 9.
    EXPECT_EQ(requiredCoreMLModels().size(), 7u);
    for (const auto* set : {&requiredModels(), &requiredModelsZh(), &requiredModelsJa()}) {
        for (const auto& model : requiredCoreMLModels())
            EXPECT_TRUE(set->contains(model)) << model;
        EXPECT_TRUE(set->contains("vocab.json"));
    }
    EXPECT_EQ(requiredModels().size(), 9u);
    EXPECT_EQ(requiredModelsZh().size(), 10u);
    EXPECT_EQ(requiredModelsJa().size(), 9u);
}

}  // namespace
}  // namespace tessaphone
