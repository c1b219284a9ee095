// The small types of the recognizer, enhancement, diarizer and speech-synthesis families that
// name model files.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/ASR/Canary/CanaryPrecision.hpp"
#include "toolkit/ASR/Parakeet/Unified/NemotronUnifiedLanguage.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedModelFamily.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerConfig.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelChunk.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelVariant.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevModelPlacement.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevPrecision.hpp"

namespace tessaphone {
namespace {

/// The cases in declaration order with their raw values; each raw value names its case and
/// nothing else, with exact spelling.
template <class E>
void expectRawValues(const std::vector<std::pair<E, std::string>>& rows) {
    auto cases = platform::allCases<E>();
    ASSERT_EQ(cases.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& [value, raw] = rows[i];
        EXPECT_EQ(cases[i], value) << raw;
        EXPECT_EQ(rawValue(value), raw);
        EXPECT_EQ(platform::fromRawValue<E>(raw), value) << raw;
        std::string upper = raw;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper != raw) {
            EXPECT_EQ(platform::fromRawValue<E>(upper), std::nullopt) << upper;
        }
        EXPECT_EQ(platform::fromRawValue<E>(raw + " "), std::nullopt) << raw;
    }
    EXPECT_EQ(platform::fromRawValue<E>(std::string_view{}), std::nullopt);
}

TEST(ModelParameterTypesTest, RawValues) {
    expectRawValues<UnifiedEncoderPrecision>(
        {{UnifiedEncoderPrecision::int8, "int8"}, {UnifiedEncoderPrecision::fp16, "fp16"}});
    expectRawValues<OndrelVariant>({{OndrelVariant::v13, "v1.3"}, {OndrelVariant::v12, "v1.2"}});
    expectRawValues<OndrelChunk>({{OndrelChunk::realtime16ms, "16ms"}, {OndrelChunk::batch256ms, "256ms"}});
    expectRawValues<CanaryPrecision>(
        {{CanaryPrecision::int4, "int4"}, {CanaryPrecision::fp16, "fp16"}, {CanaryPrecision::int8, "int8"}});
    expectRawValues<RuvediDevModelPlacement>({{RuvediDevModelPlacement::gpu, "gpu"},
                                              {RuvediDevModelPlacement::ane, "ane"},
                                              {RuvediDevModelPlacement::aneState, "ane-state"}});
    expectRawValues<ChatterboxNanoOutputCapacity>({{ChatterboxNanoOutputCapacity::standard, "standard"},
                                                   {ChatterboxNanoOutputCapacity::extended, "extended"}});
    EXPECT_EQ(platform::fromRawValue<OndrelVariant>("v13"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<OndrelChunk>("256"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<RuvediDevModelPlacement>("aneState"), std::nullopt);
}

TEST(ModelParameterTypesTest, PocketPrecisionHasCaseNamesOnly) {
    auto cases = platform::allCases<RuvediDevPrecision>();
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_EQ(caseName(cases[0]), "fp16");
    EXPECT_EQ(caseName(cases[1]), "int8");
}

TEST(ModelParameterTypesTest, NemotronLanguages) {
    const char* codes[] = {"auto", "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu",
                           "it",   "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"};
    auto languages = platform::allCases<NemotronUnifiedLanguage>();
    ASSERT_EQ(languages.size(), std::size(codes));
    for (size_t i = 0; i < languages.size(); ++i) {
        EXPECT_EQ(rawValue(languages[i]), codes[i]);
        EXPECT_EQ(platform::fromRawValue<NemotronUnifiedLanguage>(codes[i]), languages[i]);
    }
    EXPECT_EQ(languages.front(), NemotronUnifiedLanguage::auto_);
    EXPECT_EQ(platform::fromRawValue<NemotronUnifiedLanguage>("EN"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<NemotronUnifiedLanguage>("ja"), std::nullopt);
}

TEST(ModelParameterTypesTest, UnifiedFamilies) {
    const auto parakeet = UnifiedModelFamily::parakeetEnglish();
    const auto german = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de);
    EXPECT_EQ(parakeet.offlineEncoderFile(UnifiedEncoderPrecision::int8),
              "parakeet_unified_encoder_int8.mlmodelc");
    EXPECT_EQ(parakeet.offlineEncoderFile(UnifiedEncoderPrecision::fp16),
              "parakeet_unified_encoder.mlmodelc");
    EXPECT_EQ(german.offlineEncoderFile(UnifiedEncoderPrecision::int8),
              "nemotron_unified_encoder_int8.mlmodelc");
    EXPECT_EQ(german.offlineEncoderFile(UnifiedEncoderPrecision::fp16), "nemotron_unified_encoder.mlmodelc");

    EXPECT_EQ(parakeet, UnifiedModelFamily::parakeetEnglish());
    EXPECT_EQ(german, UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de));
    EXPECT_NE(german, UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::fr));
    EXPECT_NE(german, parakeet);
    EXPECT_EQ(german.language(), NemotronUnifiedLanguage::de);
    EXPECT_EQ(parakeet.language(), std::nullopt);
}

TEST(ModelParameterTypesTest, SortformerPresets) {
    using ModelNames::Sortformer::Variant;
    struct Row {
        const SortformerConfig& preset;
        Variant variant;
        int64_t chunkLen, chunkRightContext, fifoLen, chunkMelFrames;
    };
    const Row rows[] = {
        {SortformerConfig::fastV2(), Variant::fastV2, 6, 7, 40, 112},
        {SortformerConfig::fastV2_1(), Variant::fastV2_1, 6, 7, 40, 112},
        {SortformerConfig::balancedV2(), Variant::balancedV2, 6, 7, 188, 112},
        {SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 6, 7, 188, 112},
        {SortformerConfig::highContextV2(), Variant::highContextV2, 340, 40, 40, 3048},
        {SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 340, 40, 40, 3048},
        {SortformerConfig::efficientV2_1(), Variant::efficientV2_1, 25, 7, 40, 264},
    };
    for (const Row& row : rows) {
        const SortformerConfig& c = row.preset;
        SCOPED_TRACE(std::string(ModelNames::Sortformer::name(row.variant)));
        EXPECT_EQ(c.modelVariant, row.variant);
        EXPECT_EQ(c.precision, ModelNames::Sortformer::ModelPrecision::fp16);
        EXPECT_EQ(c.subsamplingFactor, 8);
        EXPECT_EQ(c.chunkLen, row.chunkLen);
        EXPECT_EQ(c.chunkLeftContext, 1);
        EXPECT_EQ(c.chunkRightContext, row.chunkRightContext);
        EXPECT_EQ(c.fifoLen, row.fifoLen);
        EXPECT_EQ(c.spkcacheLen, 188);
        EXPECT_EQ((c.chunkLen + c.chunkLeftContext + c.chunkRightContext) * c.subsamplingFactor,
                  row.chunkMelFrames);
        EXPECT_EQ(ModelNames::Sortformer::defaultConfiguration(row.variant), c);
    }
    // A preset is one object for the whole process.
    EXPECT_EQ(&SortformerConfig::fastV2(), &SortformerConfig::fastV2());
}

}  // namespace
}  // namespace tessaphone
