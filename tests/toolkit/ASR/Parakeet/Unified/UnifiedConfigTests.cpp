/*
 * Checks the configuration of the unified transducer models and the loader that fetches their
 * files. Each model family fixes a display name, hub repository, blank index, optional language
 * prompt and file names, all built from one prefix. A UnifiedConfig takes frame counts and audio
 * settings, derives sample counts, latency and a context suffix, and takes its blank from the
 * family unless one is given. The constructor refuses meaningless settings with
 * std::invalid_argument. A UnifiedModelLoader built from a config must require exactly the files
 * the catalogue lists for its variant, less metadata.json.
 */
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedModelLoader.hpp"
#include "toolkit/ModelNames.hpp"

namespace tessaphone {
namespace {

using enum UnifiedEncoderPrecision;

// Arguments run as in the refusal rows below: left, chunk and right context frames, sample rate,
// frame size in samples, mel bands, decoder layers, decoder hidden size, blank, symbol limit, then
// the seam realignment flag and the family.
UnifiedConfig applicationConfig(std::optional<int64_t> blank = std::nullopt,
                                UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish()) {
    return UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, blank, 10, true, family);
}

// The English family has no prompt and blank 1024. Every Nemotron language shares blank 4095 and
// the nemotron_unified prefix, and differs only in display name and prompt id.
TEST(UnifiedConfigTest, FamiliesNameTheirFilesRepositoryBlankAndPrompt) {
    struct Row {
        UnifiedModelFamily family;
        std::string displayName;
        Repo repo;
        int64_t blank;
        std::optional<int64_t> prompt;
        std::string prefix;
    };
    const Row rows[] = {
        {UnifiedModelFamily::parakeetEnglish(), "Parakeet Unified 0.6B", Repo::parakeetUnified, 1024,
         std::nullopt, "parakeet_unified"},
        {UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::auto_),
         "Nemotron Unified ASR 0.6B (auto)", Repo::nemotronUnified, 4095, 127, "nemotron_unified"},
        {UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::en),
         "Nemotron Unified ASR 0.6B (en)", Repo::nemotronUnified, 4095, 0, "nemotron_unified"},
        {UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de),
         "Nemotron Unified ASR 0.6B (de)", Repo::nemotronUnified, 4095, 9, "nemotron_unified"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.displayName);
        const auto& f = row.family;
        EXPECT_EQ(f.displayName(), row.displayName);
        EXPECT_EQ(f.repo(), row.repo);
        EXPECT_EQ(f.blankIdx(), row.blank);
        EXPECT_EQ(f.promptId(), row.prompt);
        EXPECT_EQ(f.vocab(), "vocab.json");
        EXPECT_EQ(f.metadata(), "metadata.json");
        EXPECT_EQ(f.decoderFile(), row.prefix + "_decoder.mlmodelc");
        EXPECT_EQ(f.jointDecisionFile(), row.prefix + "_joint_decision_single_step.mlmodelc");
        EXPECT_EQ(f.offlineEncoderFile(int8), row.prefix + "_encoder_int8.mlmodelc");
        EXPECT_EQ(f.offlineEncoderFile(fp16), row.prefix + "_encoder.mlmodelc");
        // The streaming encoder name puts the context suffix before the precision tag, and fp16
        // adds no tag, as for the offline encoder.
        EXPECT_EQ(f.streamingEncoderFile(int8, "70_13_13"),
                  row.prefix + "_encoder_streaming_70_13_13_int8.mlmodelc");
        EXPECT_EQ(f.streamingEncoderFile(fp16, "70_13_13"),
                  row.prefix + "_encoder_streaming_70_13_13.mlmodelc");
    }
}

TEST(UnifiedConfigTest, EveryLanguageHasItsPromptId) {
    using enum NemotronUnifiedLanguage;
    const std::pair<NemotronUnifiedLanguage, int64_t> table[] = {
        {auto_, 127}, {bg, 30}, {cs, 22}, {da, 25}, {de, 9},  {el, 21}, {en, 0},  {es, 3},   {et, 60},
        {fi, 26},     {fr, 8},  {hr, 29}, {hu, 23}, {it, 15}, {lt, 31}, {lv, 61}, {mt, 102}, {nl, 16},
        {pl, 17},     {pt, 13}, {ro, 20}, {ru, 11}, {sk, 28}, {sl, 62}, {sv, 24}, {uk, 19},
    };
    // Ties the table to the enum's full case list, so a language added without a row here fails
    // the test instead of going unchecked.
    ASSERT_EQ(std::size(table), platform::allCases<NemotronUnifiedLanguage>().size());
    for (const auto& [language, prompt] : table) {
        EXPECT_EQ(promptId(language), prompt) << rawValue(language);
        EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual(language).promptId(), prompt);
    }
    // Raw values match exactly, so upper-case and region-tagged codes are not languages.
    EXPECT_EQ(platform::fromRawValue<NemotronUnifiedLanguage>("DE"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<NemotronUnifiedLanguage>("de-DE"), std::nullopt);
}

TEST(UnifiedConfigTest, BlankIsResolvedFromTheFamilyUnlessGiven) {
    // With no blank given, the config takes the family's value: 1024 for English and 4095 for
    // Nemotron.
    EXPECT_EQ(applicationConfig().blankIdx(), 1024);
    EXPECT_EQ(applicationConfig(std::nullopt,
                                UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::auto_))
                  .blankIdx(),
              4095);
    // An explicit blank wins even when it is 0 or differs from the family's, so zero does not mean
    // unset.
    EXPECT_EQ(applicationConfig(0).blankIdx(), 0);
    EXPECT_EQ(applicationConfig(77, UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::fr))
                  .blankIdx(),
              77);
}

TEST(UnifiedConfigTest, DerivedValues) {
    const auto config = applicationConfig();
    // With 70, 13 and 13 frames of 1280 samples, the window is (70+13+13)×1280 = 122880, and the
    // chunk and right context are each 13×1280 = 16640.
    EXPECT_EQ(config.windowSamples(), 122880);
    EXPECT_EQ(config.chunkSamples(), 16640);
    EXPECT_EQ(config.rightSamples(), 16640);
    // Latency counts chunk plus right context, 26×1280×1000/16000 = 2080 ms. Left context adds
    // nothing.
    EXPECT_EQ(config.latencyMs(), 2080);
    EXPECT_EQ(config.contextSuffix(), "70_13_13");
    EXPECT_EQ(config.maxSymbolsPerFrame(), 10);
    EXPECT_TRUE(config.seamTimingRealignment());
    EXPECT_EQ(config.family(), UnifiedModelFamily::parakeetEnglish());

    // Multiplies first, divides last, truncating: 26 × 1280 × 1000 / 48000 = 693.33.
    const UnifiedConfig fast(0, 13, 13, 48000, 1280, 128, 2, 640, std::nullopt, 10, false,
                             UnifiedModelFamily::parakeetEnglish());
    EXPECT_EQ(fast.latencyMs(), 693);
    EXPECT_EQ(fast.contextSuffix(), "0_13_13");
}

TEST(UnifiedConfigTest, MeaninglessConfigurationsAreRefused) {
    const auto english = UnifiedModelFamily::parakeetEnglish();
    // Left plus chunk still fits in int64, but adding the right frames and multiplying by 1280
    // does not, so the window computation must detect overflow rather than wrap.
    const int64_t huge = std::numeric_limits<int64_t>::max() / 2;
    struct Row {
        const char* what;
        int64_t left, chunk, right, rate, frame, mels, layers, hidden;
        std::optional<int64_t> blank;
        int64_t maxSymbols;
    };
    // Each row changes one argument of an otherwise valid configuration, so the throw can only
    // come from that argument.
    const Row rows[] = {
        {"zero sample rate", 70, 13, 13, 0, 1280, 128, 2, 640, std::nullopt, 10},
        {"negative frame size", 70, 13, 13, 16000, -1, 128, 2, 640, std::nullopt, 10},
        {"no mel bands", 70, 13, 13, 16000, 1280, 0, 2, 640, std::nullopt, 10},
        {"no decoder layers", 70, 13, 13, 16000, 1280, 128, 0, 640, std::nullopt, 10},
        {"negative chunk", 70, -13, 13, 16000, 1280, 128, 2, 640, std::nullopt, 10},
        {"negative symbol limit", 70, 13, 13, 16000, 1280, 128, 2, 640, std::nullopt, -1},
        {"blank beyond 32 bits", 70, 13, 13, 16000, 1280, 128, 2, 640, int64_t{1} << 31, 10},
        {"overflowing window", huge, huge, 13, 16000, 1280, 128, 2, 640, std::nullopt, 10},
    };
    for (const auto& row : rows) {
        EXPECT_THROW(UnifiedConfig(row.left, row.chunk, row.right, row.rate, row.frame, row.mels, row.layers,
                                   row.hidden, row.blank, row.maxSymbols, true, english),
                     std::invalid_argument)
            << row.what;
    }
    // Zero is allowed for the context frames, the blank and the symbol limit, unlike the sample
    // rate, mel bands and decoder layers refused above.
    EXPECT_NO_THROW(UnifiedConfig(0, 0, 0, 16000, 1280, 128, 2, 640, 0, 0, false, english));
}

TEST(UnifiedModelLoaderTest, AsksForTheFilesTheCatalogueNamesForItsVariant) {
    // What the loader requires must be what the catalogue's rule gives for the variant it asks the
    // hub for (the catalogue adds "metadata.json"), whatever the family, precision and encoder.
    using Encoder = UnifiedModelLoader::Encoder;
    for (const auto& family : {UnifiedModelFamily::parakeetEnglish(),
                               UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::auto_)}) {
        for (const auto precision : {int8, fp16}) {
            for (const auto encoder : {Encoder::offline, Encoder::streaming}) {
                const UnifiedModelLoader loader(applicationConfig(std::nullopt, family), precision, encoder);
                SCOPED_TRACE(family.displayName() + " " + loader.variant());
                // Each family has its own catalogue rule, and the variant string the loader
                // reports picks the entry.
                auto expected = family.kind() == UnifiedModelFamily::Kind::parakeetEnglish
                                    ? ModelNames::ParakeetUnified::requiredModels(loader.variant())
                                    : ModelNames::NemotronUnified::requiredModels(loader.variant());
                // erase returns 1 only if metadata.json was listed, so this also checks that the
                // catalogue still names the file the loader leaves out.
                EXPECT_EQ(expected.erase("metadata.json"), 1u);
                EXPECT_EQ(loader.requiredFiles(), expected);
                // Whichever encoder the loader picks for its precision and encoder kind must be
                // among the files it asks for.
                EXPECT_EQ(loader.requiredFiles().count(loader.encoderFile()), 1u);
            }
        }
    }
    // For the int8 offline English loader, the required files are the encoder, decoder, joint and
    // vocabulary, with no streaming encoder and no metadata.
    const UnifiedModelLoader application(applicationConfig(), int8, Encoder::offline);
    EXPECT_EQ(application.variant(), "offline");
    EXPECT_EQ(
        application.requiredFiles(),
        (std::set<std::string>{"parakeet_unified_encoder_int8.mlmodelc", "parakeet_unified_decoder.mlmodelc",
                               "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json"}));
}

}  // namespace
}  // namespace tessaphone
