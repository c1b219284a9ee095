// The one presence rule of the model cache (ModelPresence), and the families' entry points that decide
// with it whether to fetch: a file with an unfinished transfer beside it is fetched again on every
// path, and a complete folder stays in use when the hub cannot be reached.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "tests/support/ToneModelGenerator+SenseVoice.hpp"
#include "tests/support/ToneModelGenerator+Speakers.hpp"
#include "tests/support/ToneModelGenerator+Tdt.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Canary/CanaryModels.hpp"
#include "toolkit/ASR/Paraformer/ParaformerModels.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "toolkit/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/Speaker/CampPlusModels.hpp"
#include "toolkit/TTS/Merisol/Assets/MerisolModelStore.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"
#include "toolkit/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsModelStore.hpp"
#include "toolkit/VAD/Fsmn/FsmnVadModels.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

class ModelPresenceTest : public testing::ToneHubTest {};

TEST_F(ModelPresenceTest, SortsNamesIntoMissingStaleAndCurrent) {
    const fs::path folder = directory_.path() / "folder";
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string required;
        std::vector<std::string> missing;
        std::vector<std::string> stale;
    };
    const Case cases[] = {
        {"plain file", {"vocab.json"}, "vocab.json", {}, {}},
        {"plain file beside its unfinished transfer", {"vocab.json", "vocab.json.partial"}, "vocab.json", {},
         {"vocab.json"}},
        {"only the validator of a transfer", {"vocab.json", "vocab.json.partial.etag"}, "vocab.json", {}, {}},
        {"nothing but a partial file", {"vocab.json.partial"}, "vocab.json", {"vocab.json"}, {}},
        {"absent", {}, "vocab.json", {"vocab.json"}, {}},
        {"whole bundle", {"M.mlmodelc/coremldata.bin", "M.mlmodelc/weights/weight.bin"}, "M.mlmodelc", {}, {}},
        {"bundle without coremldata.bin", {"M.mlmodelc/weights/weight.bin"}, "M.mlmodelc", {"M.mlmodelc"}, {}},
        {"bundle with a transfer left beside a file",
         {"M.mlmodelc/coremldata.bin", "M.mlmodelc/weights/weight.bin", "M.mlmodelc/weights/weight.bin.partial"},
         "M.mlmodelc", {}, {"M.mlmodelc"}},
        {"bundle with a transfer of a file it lacks",
         {"M.mlmodelc/coremldata.bin", "M.mlmodelc/weights/weight.bin.partial"}, "M.mlmodelc", {"M.mlmodelc"}, {}},
        {"folder of files with a transfer left beside one", {"voices/a.json", "voices/a.json.partial"}, "voices", {},
         {"voices"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& file : c.files) write(folder / file, "x");
        const auto presence = ModelPresence::of(folder, {c.required});
        EXPECT_EQ(presence.missing, c.missing) << c.name;
        EXPECT_EQ(presence.stale, c.stale) << c.name;
        EXPECT_EQ(presence.complete(), c.missing.empty()) << c.name;
    }
}

/// Files for `names`: a compiled bundle gets "coremldata.bin" and "weights/weight.bin", any other
/// name is one file; each says which file it is.
void writeNamedFiles(const fs::path& folder, const std::set<std::string>& names) {
    for (const auto& name : names) {
        const std::vector<std::string> files =
            name.ends_with(".mlmodelc") ? std::vector<std::string>{name + "/coremldata.bin", name + "/weights/weight.bin"}
                                        : std::vector<std::string>{name};
        for (const auto& file : files) {
            fs::create_directories((folder / file).parent_path());
            std::ofstream(folder / file, std::ios::binary) << "fresh " << file;
        }
    }
}

/// The first file `writeNamedFiles` writes for the first name.
std::string firstFile(const std::set<std::string>& names) {
    const std::string& name = *names.begin();
    return name.ends_with(".mlmodelc") ? name + "/weights/weight.bin" : name;
}

TEST_F(ModelPresenceTest, EveryFamilyFetchesAStaleFileAgainAndKeepsACompleteFolderWhenTheHubIsOutOfReach) {
    const auto alphabet = testing::ToneAlphabet::ofWords({"one", "two", "three"});
    struct Case {
        const char* family;
        Repo repo;
        /// Writes the repository as the hub serves it.
        std::function<void(const fs::path&)> publish;
        /// The file (relative to the folder) left with an unfinished transfer beside it.
        std::string stale;
        /// Whether the complete copy is rewritten as an older one (bundles that load keep theirs).
        bool older;
        /// The entry point; returns the folder it filled or loaded.
        std::function<fs::path()> entry;
        /// The entry point takes the download context (and so the test clock): the hub can be stopped.
        bool takesContext;
    };
    const auto named = [](const std::set<std::string>& names) {
        return [names](const fs::path& folder) { writeNamedFiles(folder, names); };
    };
    const auto canary = ModelNames::Canary::requiredModels(CanaryPrecision::int8);
    auto paraformer = ParaformerModels::requiredFiles(ParaformerPrecision::int8);
    paraformer.merge(ParaformerModels::requiredFiles(ParaformerPrecision::fp16));
    const auto merisol = ModelNames::Merisol::requiredModels();
    const auto vantry = ModelNames::VantryTts::requiredFiles(std::nullopt);
    const auto supertonic = ModelNames::Supertonic3::requiredFiles(std::nullopt);
    const auto styletts2 = ModelNames::StyleTTS2::requiredModels();
    const Case cases[] = {
        {"Canary", Repo::canary1bV2, named(canary), firstFile(canary), true,
         [&] { return CanaryModels::download(CanaryPrecision::int8, false, {}, context_); }, true},
        {"Paraformer", Repo::paraformerLargeZh, named(paraformer), "vocab.json", true,
         [&] { return ParaformerModels::download(ParaformerPrecision::int8, false, {}, context_); }, true},
        {"FSMN-VAD", Repo::fsmnVad, named(ModelNames::FsmnVad::requiredModels()),
         firstFile(ModelNames::FsmnVad::requiredModels()), true,
         [&] { return FsmnVadModels::download(false, {}, root_, context_); }, true},
        {"CAM++ (download and load)", Repo::campPlus, [](const fs::path& folder) { testing::writeCampPlusToneModelSet(folder); },
         "CamPlusPlus.mlmodelc/weights/weight.bin", false,
         [&] {
             CampPlusModels::downloadAndLoad({}, context_);
             return CampPlusModels::modelFolder();
         },
         true},
        {"SenseVoice (load with recovery)", Repo::senseVoiceSmall,
         [&](const fs::path& folder) { testing::writeSenseVoiceToneModelSet(folder, alphabet); }, "vocab.json", false,
         [&] {
             SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::int8, {}, context_);
             return SenseVoiceModels::defaultDirectory();
         },
         true},
        {"CTC (load of compiled models)", Repo::parakeetCtc110m,
         [&](const fs::path& folder) { testing::writeCtcToneModelSet(folder, alphabet); },
         "AudioEncoder.mlmodelc/weights/weight.bin", false,
         [&] {
             const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
             CtcModels::load(folder, CtcModelVariant::ctc110m);
             return folder;
         },
         false},
        {"Merisol", MerisolVariants::repo(MerisolVariant::micro), named(merisol), firstFile(merisol), true,
         [&] { return MerisolResourceDownloader::ensureModels(MerisolVariant::micro, root_); }, false},
        {"VantryTTS", Repo::vantrytts, named(vantry), "config.json", true,
         [&] { return VantryTtsResourceDownloader::ensureModels(root_, ModelNames::VantryTts::defaultVariant()); },
         false},
        {"Supertonic-3", Repo::supertonic3, named(supertonic), firstFile(supertonic), true,
         [&] { return Supertonic3ResourceDownloader::ensureModels(root_, std::nullopt); }, false},
        {"StyleTTS2", Repo::styletts2, named(styletts2), firstFile(styletts2), true,
         [&] { return StyleTTS2ResourceDownloader::ensureDefaultModels(root_); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const auto staging = directory_.path() / "staging" / folderName(c.repo);
        c.publish(staging);
        publish(c.repo, staging);
        const fs::path folder = c.entry();
        const fs::path stale = folder / c.stale;
        ASSERT_TRUE(fs::exists(stale));
        const std::string fresh = read(staging / c.stale);
        const std::string complete = c.older ? "an older complete copy" : fresh;
        const auto leaveStale = [&] {
            write(stale, complete);
            write(stale.string() + ".partial", fresh.substr(0, fresh.size() / 2));
        };

        // Out of reach: the complete folder is used as it is, its partial file kept for later.
        leaveStale();
        HFClient::setOfflineMode(true);
        hub_.clearRequests();
        EXPECT_EQ(c.entry(), folder);
        HFClient::setOfflineMode(false);
        EXPECT_EQ(hub_.requestCount(), 0u);
        EXPECT_EQ(read(stale), complete);
        if (c.takesContext) {
            hub_.stop();
            EXPECT_EQ(c.entry(), folder);
            hub_.restart();
            EXPECT_EQ(read(stale), complete);
            EXPECT_TRUE(logged("Refresh failed; using the files at " + folder.string()));
        }

        // Within reach: the file is fetched again and replaces the complete copy.
        hub_.clearRequests();
        EXPECT_EQ(c.entry(), folder);
        EXPECT_GE(fileRequestsFor(c.stale), 1u);
        EXPECT_EQ(read(stale), fresh);
        EXPECT_FALSE(fs::exists(stale.string() + ".partial"));

        // Current again: trusted without a request for it.
        hub_.clearRequests();
        c.entry();
        EXPECT_EQ(fileRequestsFor(c.stale), 0u);
    }
}

}  // namespace
}  // namespace tessaphone
