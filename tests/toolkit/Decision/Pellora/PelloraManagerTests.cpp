/*
 * Loads a generated PELLORA tone model through PelloraManager and checks scoring results,
 * truncation flags and cancellation. It checks that invalidModel errors refuse models breaking the
 * input or output contract, non-file URLs, and paths without a lower-case .mlpackage or .mlmodelc
 * extension. It also checks that loading through the hub fixture leaves the model in the cache
 * folder. url throws std::invalid_argument for text that URL::parse rejects, and fileURL builds a
 * file URL from a path.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Decision/Pellora/PelloraError.hpp"
#include "toolkit/Decision/Pellora/PelloraManager.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

platform::net::URL url(const std::string& text) {
    const auto parsed = platform::net::URL::parse(text);
    if (!parsed) throw std::invalid_argument("not a URL: " + text);
    return *parsed;
}

platform::net::URL fileURL(const fs::path& path) {
    return url("file://" + path.string());
}

PelloraError pelloraErrorOf(const std::function<void()>& work) {
    return testing::errorOf(work, PelloraError::emptyContext());
}

TEST(PelloraManagerTest, PicksTheOptionThatSharesMostBytesWithTheContext) {
    testing::TemporaryDirectory folder;
    testing::writePelloraToneModel(folder / "pellora_fp16_options32.mlmodelc");
    const auto manager = PelloraManager::load(fileURL(folder / "pellora_fp16_options32.mlmodelc"), MLComputeUnits::cpuOnly);

    // Every option also matches the context's 74 trailing empty positions.
    const std::vector<std::string> options = {"dog", "the cat", "bird"};
    const auto result = manager->score("the cat sat on the mat", options);
    EXPECT_EQ(result.selectedIndex, 1);
    EXPECT_EQ(result.selectedOption, "the cat");
    // "the cat" matches its own seven bytes at the same positions, giving 74 + 7 = 81, while "dog"
    // and "bird" match no leading byte and keep only the 74.
    EXPECT_EQ(result.logits, (std::vector<float>{74, 81, 74}));
    ASSERT_EQ(result.probabilities.size(), 3u);
    EXPECT_NEAR(result.probabilities[0] + result.probabilities[1] + result.probabilities[2], 1.0f, 1e-6);
    // For the chosen option the raw probability agrees with the normalised one.
    EXPECT_NEAR(result.rawProbabilities[1], result.probabilities[1], 1e-6);
    EXPECT_FALSE(result.contextWasTruncated);

    // The 300-byte context is cut to its limit, and the 120-byte option, past the 96-byte limit,
    // is listed as truncated yet still wins.
    const auto two = manager->score(std::string(300, 'z'), {"zz", std::string(120, 'z')});
    EXPECT_EQ(two.selectedOption, std::string(120, 'z'));
    EXPECT_NEAR(two.probabilities[0] + two.probabilities[1], 1.0f, 1e-6);
    EXPECT_TRUE(two.contextWasTruncated);
    EXPECT_EQ(two.truncatedOptionIndices, std::vector<int64_t>{1});

    // A request error from PelloraInput reaches the caller as the same PelloraError.
    EXPECT_EQ(pelloraErrorOf([&] { manager->score("c", {"a"}); }), PelloraError::invalidOptionCount(1));
    platform::concurrency::CancellationSource cancelled;
    cancelled.cancel();
    // A token cancelled before the call makes score throw CancellationError.
    EXPECT_THROW(manager->score("c", {"a", "b"}, cancelled.token()), platform::concurrency::CancellationError);
}

TEST(PelloraManagerTest, ModelsOutsideTheContractAreRefused) {
    struct Case {
        testing::PelloraToneModelOptions options;
        const char* message;
    };
    // Each flag writes a model variant that breaks one part of the contract: an extra temperature
    // input, float16 option ids, flat logits, or float64 probabilities.
    const Case cases[] = {
        {{.temperatureInput = true}, "Invalid PELLORA model: Unexpected input names"},
        {{.float16OptionIds = true}, "Invalid PELLORA model: Unexpected shape or type for option_ids"},
        {{.flatLogits = true}, "Invalid PELLORA model: Unexpected shape or type for logits"},
        {{.float64Probabilities = true}, "Invalid PELLORA model: Unexpected shape or type for probabilities"},
    };
    testing::TemporaryDirectory folder;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case gets its own bundle name, so no variant overwrites the previous one.
        const auto bundle = folder / ("variant" + std::to_string(index++) + ".mlmodelc");
        testing::writePelloraToneModel(bundle, c.options);
        EXPECT_STREQ(pelloraErrorOf([&] { PelloraManager::load(fileURL(bundle), MLComputeUnits::cpuOnly); }).what(),
                     c.message);
    }

    // This bundle really exists, so refusing its upper-case extension comes from the name check
    // alone.
    testing::writePelloraToneModel(folder / "Model.MLMODELC");
    for (const auto& [text, message] : std::vector<std::pair<std::string, const char*>>{
             {"https://example.com/pellora.mlmodelc", "A local file URL is required"},
             {"file://" + (folder / "Model.MLMODELC").string(), "Expected a .mlpackage or .mlmodelc URL"},
             {"file://" + (folder / "model.bin").string(), "Expected a .mlpackage or .mlmodelc URL"},
         }) {
        // The https URL fails the local-file check, while the other two are file URLs with an
        // unaccepted extension.
        const auto location = url(text);
        EXPECT_EQ(pelloraErrorOf([&] { PelloraManager::load(location, MLComputeUnits::all); }),
                  PelloraError::invalidModel(message));
    }
}

class PelloraHubTest : public testing::HubTest {};

TEST_F(PelloraHubTest, LoadsFromTheModelCache) {
    // The model is staged in a folder that the hub then serves at the pellora repository's remote
    // path.
    testing::writePelloraToneModel(directory_ / "staging" / "pellora_fp16_options32.mlmodelc");
    hub_.addFolder(remotePath(Repo::pellora), directory_ / "staging");
    const auto manager = PelloraManager::load(directory_ / "Models", MLComputeUnits::cpuOnly, {}, context_);
    EXPECT_EQ(manager->score("yes", {"no", "yes"}).selectedIndex, 1);
    // Loading left the bundle in the cache folder under Models/pellora.
    EXPECT_TRUE(fs::exists(directory_ / "Models" / "pellora" / "pellora_fp16_options32.mlmodelc"));

}

}  // namespace
}  // namespace tessaphone
