/*
 * Checks the TTS layer's shared value types against fixed expectations: the exact text each error
 * factory builds, the lists and spellings of backends, model variants and compute-unit presets,
 * and where the model cache folder is placed. Most checks are table-driven, so adding a case means
 * adding a row. The preset test also fixes the enumeration order, because it compares allCases
 * with its table position by position. The cache test points HOME at a temporary folder, so the
 * folders it creates land there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/Shared/TTSError.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"
#include "toolkit/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "toolkit/TTS/TtsBackend.hpp"
#include "toolkit/TTS/TtsConstants.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLComputeUnits;

// Each factory is paired with its full what() text, so any change to wording, punctuation or list
// joining fails here; for example, an empty voice list ends the message at "Available: " and two
// voices are joined by ", ".
TEST(TtsSharedTypesTests, ErrorDescriptions) {
    // Results of both the TTSError and the DuvozaVirError factories are stored as Error, and their
    // messages are read through that type.
    const std::vector<std::pair<Error, std::string>> cases = {
        {TTSError::downloadFailed("timeout"), "Download failed: timeout"},
        {TTSError::corruptedModel("kokoro"), "Model kokoro is corrupted"},
        {TTSError::modelNotFound("kokoro"), "Model kokoro not found"},
        {TTSError::processingFailed("empty"), "Processing failed: empty"},
        {DuvozaVirError::modelNotLoaded("f0n"), "DuvozaVir model 'f0n' not loaded. Call initialize() first."},
        {DuvozaVirError::downloadFailed("404"), "DuvozaVir download failed: 404"},
        {DuvozaVirError::vocabMissing("/tmp/a/vocab.json"), "DuvozaVir vocab.json not found at /tmp/a/vocab.json."},
        {DuvozaVirError::vocabParseFailed("/tmp/a/vocab.json", "bad key"),
         "DuvozaVir vocab.json at /tmp/a/vocab.json is malformed: bad key"},
        {DuvozaVirError::voicePackMissing("/v/af.bin"), "DuvozaVir voice pack not found at /v/af.bin."},
        {DuvozaVirError::voiceNotFound("xx", DuvozaVirVariant::french, {}),
         "DuvozaVir voice 'xx' is not available for the french variant. Available: "},
        {DuvozaVirError::voiceNotFound("xx", DuvozaVirVariant::english, {"af_heart", "am_adam"}),
         "DuvozaVir voice 'xx' is not available for the english variant. Available: af_heart, am_adam"},
        {DuvozaVirError::invalidVoicePack("short"), "DuvozaVir voice pack is invalid: short"},
        {DuvozaVirError::phonemeSequenceTooLong(600), "DuvozaVir phoneme sequence has 600 characters (max 510)."},
        {DuvozaVirError::inputProcessingFailed("no phonemes"), "DuvozaVir input processing failed: no phonemes"},
        {DuvozaVirError::acousticFramesExceedCap(9000, 8192),
         "DuvozaVir PostAlbert produced T_a=9000 frames > MAX_FRAMES=8192. Chunk the input."},
        {DuvozaVirError::predictionFailed("decoder", std::make_exception_ptr(std::runtime_error("boom"))),
         "DuvozaVir stage 'decoder' failed: boom"},
        {DuvozaVirError::unexpectedOutputShape("f0n", "[1, 2]", "[3]"),
         "DuvozaVir stage 'f0n' returned unexpected shape (expected [1, 2], got [3])."},
        {DuvozaVirError::audioConversionFailed("rate"), "DuvozaVir audio conversion failed: rate"},
    };
    // Wrapping what() in std::string compares the message by content rather than by pointer.
    for (const auto& [error, message] : cases) EXPECT_EQ(std::string(error.what()), message);

    // Only the start and the end of this message are pinned, so the wording in the middle can
    // change without failing the test.
    const std::string nonFinite = DuvozaVirError::nonFiniteModelOutput("decoder", "audio").what();
    // rfind with start position 0 can only match at index 0, so a result of 0 means the message
    // begins with the prefix; any other position yields npos.
    EXPECT_EQ(nonFinite.rfind("DuvozaVir stage 'decoder' returned non-finite values in 'audio'. The CoreML runtime "
                              "mis-executed the model on this OS (seen on iOS 27 betas, ",
                              0),
              0u);
    // The message must close with ")." which ends the parenthesis opened in the checked prefix.
    EXPECT_EQ(nonFinite.substr(nonFinite.size() - 2), ").");

    // Besides its text, this error keeps its kind, variant and available voices as fields, so
    // callers can read them without parsing the message.
    const auto voice = DuvozaVirError::voiceNotFound("xx", DuvozaVirVariant::spanish, {"ef_dora"});
    EXPECT_EQ(voice.kind(), DuvozaVirError::Kind::voiceNotFound);
    EXPECT_EQ(voice.variant(), DuvozaVirVariant::spanish);
    EXPECT_EQ(voice.available(), std::vector<std::string>{"ef_dora"});
}

// Fixes the backend count at 11 with its first and last case names, and requires every variant's
// raw value to parse back to the same case.
TEST(TtsSharedTypesTests, BackendsVariantsAndConstants) {
    EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart");
    const auto backends = platform::allCases<TtsBackend>();
    // ASSERT stops the test here, so front() and back() below are never called on a list of the
    // wrong size.
    ASSERT_EQ(backends.size(), 11u);
    EXPECT_EQ(caseName(backends.front()), "ruvediDev");
    EXPECT_EQ(caseName(backends.back()), "tolvane");

    std::vector<std::string> raws;
    for (const auto variant : platform::allCases<DuvozaVirVariant>()) {
        raws.emplace_back(rawValue(variant));
        EXPECT_EQ(platform::fromRawValue<DuvozaVirVariant>(rawValue(variant)), variant);
    }
    // Fixes both the declaration order of the variants and their lowercase raw spellings.
    EXPECT_EQ(raws, (std::vector<std::string>{"english", "mandarin", "japanese", "spanish", "french"}));
    // Raw-value parsing is case-sensitive: the capitalized spelling is refused.
    EXPECT_FALSE(platform::fromRawValue<DuvozaVirVariant>("English"));
}

// Each preset has a camelCase raw spelling, a dashed CLI spelling and possibly one compute-unit
// value; the rows below pin all three.
TEST(TtsSharedTypesTests, ComputeUnitPresetsAndTheirSpellings) {
    struct Row {
        TtsComputeUnitPreset preset;
        std::string raw;
        std::string cli;
        // Empty for default_ and aneTailGpu, for which uniformUnits returns no single value.
        std::optional<MLComputeUnits> units;
    };
    const std::vector<Row> table = {
        {TtsComputeUnitPreset::default_, "default", "default", std::nullopt},
        {TtsComputeUnitPreset::allAne, "allAne", "all-ane", MLComputeUnits::cpuAndNeuralEngine},
        {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", MLComputeUnits::cpuAndGPU},
        {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", MLComputeUnits::cpuOnly},
        {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", std::nullopt},
    };
    const auto all = platform::allCases<TtsComputeUnitPreset>();
    ASSERT_EQ(all.size(), table.size());
    // Comparing all[i] with table[i] also fixes the order of allCases to the order of the table.
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(all[i], table[i].preset);
        EXPECT_EQ(rawValue(table[i].preset), table[i].raw);
        EXPECT_EQ(cliValue(table[i].preset), table[i].cli);
        EXPECT_EQ(uniformUnits(table[i].preset), table[i].units);
        EXPECT_EQ(platform::fromRawValue<TtsComputeUnitPreset>(table[i].raw), table[i].preset);
        EXPECT_EQ(presetFromCliValue(table[i].cli), table[i].preset);
    }

    // CLI parsing accepts these aliases and case variants, but it refuses padded input, the raw
    // spelling "allAne" and the empty string, so it is not a plain case-folding of either
    // spelling.
    const std::vector<std::pair<std::string, std::optional<TtsComputeUnitPreset>>> spellings = {
        {"ANE", TtsComputeUnitPreset::allAne},         {"neural-engine", TtsComputeUnitPreset::allAne},
        {"CpuAndGpu", TtsComputeUnitPreset::cpuAndGpu}, {"gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"CPU", TtsComputeUnitPreset::cpuOnly},         {"cpuonly", TtsComputeUnitPreset::cpuOnly},
        {"M5", TtsComputeUnitPreset::aneTailGpu},       {"anetailgpu", TtsComputeUnitPreset::aneTailGpu},
        {"DEFAULT", TtsComputeUnitPreset::default_},    {" cpu", std::nullopt},
        {"cpu ", std::nullopt},                         {"allAne", std::nullopt},
        {"", std::nullopt},
    };
    // Streaming the spelling into the failure names the row that failed.
    for (const auto& [spelling, preset] : spellings) EXPECT_EQ(presetFromCliValue(spelling), preset) << spelling;
    // The two spellings are not interchangeable: raw parsing refuses the CLI form.
    EXPECT_FALSE(platform::fromRawValue<TtsComputeUnitPreset>("all-ane"));
}

// ensure() creates HOME/.cache/tessaphone and returns it, and defaultCacheRoot() creates and
// returns its Models subfolder; repeated calls return the same paths.
TEST(TtsSharedTypesTests, CacheFolderIsCreatedUnderHomeAndAnExistingFileIsLeftAlone) {
    testing::TemporaryDirectory home;
    // Both paths are built from HOME, so setting it to the temporary folder makes the expected
    // paths predictable.
    testing::ScopedEnvironment environment("HOME", home.path().string());

    const auto folder = TtsCacheDirectory::ensure();
    EXPECT_EQ(folder, home / ".cache" / "tessaphone");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    const auto root = TtsCacheDirectory::defaultCacheRoot();
    EXPECT_EQ(root, folder / "Models");
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(TtsCacheDirectory::defaultCacheRoot(), root);  // existing folders are kept

    // A regular file in the folder's place is returned as it is.
    std::filesystem::remove_all(folder);
    // The temporary ofstream is flushed and closed at the end of this statement, so the file
    // exists before ensure() runs.
    std::ofstream(folder) << "not a folder";
    // ensure() returns the path even though a file now occupies it.
    EXPECT_EQ(TtsCacheDirectory::ensure(), folder);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder));
    // The model root cannot be made beneath it: the file system's error comes through.
    EXPECT_THROW(TtsCacheDirectory::defaultCacheRoot(), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace tessaphone
