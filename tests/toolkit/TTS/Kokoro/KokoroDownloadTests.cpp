// The Kokoro cache migration and resource downloader against the fake hub.

#include <gtest/gtest.h>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirModelCacheMigration.hpp"
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirResourceDownloader.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirConstants.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

// The hub repository that publish() fills and the downloader fetches from.
constexpr const char* kRepository = "tessaphone/kokoro-82m-coreml";
// The bundle the migration tests inspect. It is the first name in the logged list of replaced
// bundles.
constexpr const char* kMarkerBundle = "KokoroAlbert.mlmodelc";

class KokoroDownloadTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // The English cache folder these tests read and write: root/kokoro-82m-coreml/ANE.
        repoDirectory_ = root_ / "kokoro-82m-coreml" / "ANE";
    }

    // Removes any earlier published tree first, so options from a previous call do not linger,
    // then serves the new tree under kRepository.
    void publish(const testing::KokoroToneOptions& options = {}) {
        const auto published = directory_.path() / "published";
        fs::remove_all(published);
        testing::writeKokoroToneRepository(published, options);
        hub_.addFolder(kRepository, published);
    }

    /// A cache of legacy bundles (no marker), with the vocabulary and the default voice.
    void writeLegacyCache() {
        testing::writeKokoroToneStages(repoDirectory_, {.withoutFlexibleShapeMarker = true});
        testing::writeKokoroToneVocabulary(repoDirectory_ / "vocab.json");
        // The voice pack for index 0, stored under the name af_heart.
        write(repoDirectory_ / "af_heart.bin", testing::kokoroToneVoicePackBinary(0));
    }

    // True only when every required bundle carries the flexible-shape marker.
    bool allCurrent() const {
        for (const auto& name : ModelNames::DuvozaVir::requiredCoreMLModels())
            if (!DuvozaVirModelCompatibility::carriesMarker(repoDirectory_ / name)) return false;
        return true;
    }

    // Backups end in ".pre-flexible-shape-migration". Any such entry means a migration left state
    // behind.
    bool anyBackup() const {
        for (const auto& entry : fs::directory_iterator(repoDirectory_))
            if (entry.path().string().ends_with(".pre-flexible-shape-migration")) return true;
        return false;
    }

    void repair() {
        // Runs the migration coordinator directly on the English repository folder, without a full
        // ensureModels call.
        DuvozaVirModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::duvozaVir, root_, repoDirectory_, {});
    }

    fs::path repoDirectory_;
};

TEST_F(KokoroDownloadTest, TheMarkerMustMatchExactly) {
    const auto bundle = directory_.path() / "b.mlmodelc";
    struct Case {
        const char* text;
        bool current;
    };
    // Only the first case has the bracket and " = " spacing. The attribute's 27 characters equal
    // the length of "[FlexibleShapeInformation =", which the rejected cases lack.
    for (const auto& c : {Case{"func main<ios17>() [FlexibleShapeInformation = x] {", true},
                          Case{"func main<ios17>() FlexibleShapeInformation = x {", false},
                          Case{"[FlexibleShapeInformation= x]", false}, Case{"FlexibleShapeInformation", false}}) {
        write(bundle / "model.mil", c.text);
        EXPECT_EQ(DuvozaVirModelCompatibility::carriesMarker(bundle), c.current) << c.text;
    }
    EXPECT_EQ(DuvozaVirModelCompatibility::flexibleShapeAttribute.size(), 27u);
    // A bundle without "model.mil" is legacy; a missing bundle never is.
    fs::create_directories(repoDirectory_ / "KokoroTail_v2.mlmodelc");
    EXPECT_EQ(DuvozaVirModelCompatibility::existingBundlesRequiringMigration(
                  repoDirectory_, ModelNames::DuvozaVir::requiredCoreMLModels()),
              (std::vector<std::string>{"KokoroTail_v2.mlmodelc"}));
}

TEST_F(KokoroDownloadTest, LegacyBundlesAreReplacedAndTheirBackupsRemoved) {
    publish();
    writeLegacyCache();
    // ensureModels finds the legacy bundles, replaces them from the hub and removes the backups.
    DuvozaVirResourceDownloader::ensureModels(DuvozaVirVariant::english, root_);
    EXPECT_TRUE(allCurrent());
    EXPECT_FALSE(anyBackup());
    // The log line lists bundle names each followed by ", ".
    EXPECT_TRUE(logged("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: KokoroAlbert.mlmodelc, "));
    EXPECT_TRUE(logged("Kokoro ANE flexible-shape cache migration completed"));

    // Current bundles: nothing is asked of the hub.
    hub_.clearRequests();
    // Once every bundle is current, repair makes no hub request.
    repair();
    EXPECT_EQ(hub_.requestCount(), 0u);
}

TEST_F(KokoroDownloadTest, AnInterruptedMigrationIsRepairedAtTheNextCall) {
    publish();
    writeLegacyCache();
    // Interrupted after the move: the backup alone is left. It is moved back, then migrated again.
    fs::rename(repoDirectory_ / kMarkerBundle, DuvozaVirModelCompatibility::backupFolder(repoDirectory_, kMarkerBundle));
    repair();
    EXPECT_TRUE(logged("Recovered interrupted Kokoro ANE cache migration for KokoroAlbert.mlmodelc"));
    EXPECT_TRUE(allCurrent());
    EXPECT_FALSE(anyBackup());

    // Interrupted before the backups were removed: a stale backup beside a current bundle is deleted.
    fs::create_directories(DuvozaVirModelCompatibility::backupFolder(repoDirectory_, kMarkerBundle));
    hub_.clearRequests();
    repair();
    EXPECT_FALSE(anyBackup());
    EXPECT_EQ(hub_.requestCount(), 0u);
}

TEST_F(KokoroDownloadTest, AFailedMigrationPutsTheOldBundlesBack) {
    writeLegacyCache();
    // The old model.mil is kept so the test can show the same bytes are restored.
    const auto before = read(repoDirectory_ / kMarkerBundle / "model.mil");

    // The hub serves replacements that still lack the marker.
    publish({.withoutFlexibleShapeMarker = true});
    try {
        repair();
        FAIL() << "expected downloadFailed";
    } catch (const DuvozaVirError& error) {
        EXPECT_EQ(error.kind(), DuvozaVirError::Kind::downloadFailed);
        EXPECT_NE(std::string(error.what()).find("Replacement bundles still lack FlexibleShapeInformation: KokoroAlbert.mlmodelc, "),
                  std::string::npos);
    }
    EXPECT_EQ(read(repoDirectory_ / kMarkerBundle / "model.mil"), before);
    EXPECT_FALSE(anyBackup());

    // The hub is down: the download's error is reported and the bundles are back.
    hub_.stop();
    EXPECT_ANY_THROW(repair());
    EXPECT_EQ(read(repoDirectory_ / kMarkerBundle / "model.mil"), before);
    EXPECT_FALSE(anyBackup());
    hub_.restart();
}

TEST_F(KokoroDownloadTest, VoiceNamesAreSanitisedIntoTheRepositoryFolder) {
    publish();
    // "../af_heart" loses its dots and slash and lands inside the repository folder as af_heart.bin.
    const auto url = DuvozaVirResourceDownloader::ensureVoicePack("../af_heart", repoDirectory_, DuvozaVirVariant::english);
    EXPECT_EQ(url, repoDirectory_ / "af_heart.bin");
    // The voice pack arrives whole: 522240 bytes from the generated repository.
    EXPECT_EQ(fs::file_size(url), 522240u);
    // Exactly one request was made, for ANE/af_heart.bin on branch main.
    EXPECT_EQ(hub_.requestCount(testing::FakeModelHub::resolvePath(kRepository, "main", "ANE/af_heart.bin")), 1u);
    const auto zh = root_ / "kokoro-82m-coreml" / "ANE-zh";
    // For the Mandarin variant, voice packs go in a voices subfolder.
    EXPECT_EQ(DuvozaVirResourceDownloader::ensureVoicePack("zf_001", zh, DuvozaVirVariant::mandarin),
              zh / "voices" / "zf_001.bin");
    try {
        // A name that sanitising reduces to nothing is refused as invalid.
        DuvozaVirResourceDownloader::ensureVoicePack("../.!", repoDirectory_, DuvozaVirVariant::english);
        FAIL();
    } catch (const DuvozaVirError& error) {
        EXPECT_STREQ(error.what(), "DuvozaVir download failed: Invalid voice name: ../.!");
    }
    // Neither form exists: the voice is not found (not a network error), with the 54 English names.
    try {
        DuvozaVirResourceDownloader::ensureVoicePack("af_nobody", repoDirectory_, DuvozaVirVariant::english);
        FAIL();
    } catch (const DuvozaVirError& error) {
        EXPECT_EQ(error.kind(), DuvozaVirError::Kind::voiceNotFound);
        EXPECT_EQ(error.name(), "af_nobody");
        // The voiceNotFound error carries the list of English voice names, which has 54 entries.
        EXPECT_EQ(error.available().size(), 54u);
    }
}

TEST_F(KokoroDownloadTest, OptionalFrontEndFilesDegradeWithALogLine) {
    // The repository exists but is empty. Each optional front-end file returns nullopt with a log
    // line, while the Mandarin G2P files are required and throw.
    hub_.addRepository(kRepository);
    const auto zh = root_ / "kokoro-82m-coreml" / "ANE-zh";
    EXPECT_EQ(DuvozaVirResourceDownloader::ensureEnglishLexicon(root_, false), std::nullopt);
    EXPECT_TRUE(logged("English lexicon cache unavailable ("));
    EXPECT_TRUE(logged(") \u2014 falling back to BART G2P only"));
    EXPECT_EQ(DuvozaVirResourceDownloader::ensureMandarinJiebaHmm(zh), std::nullopt);
    EXPECT_TRUE(logged("Jieba HMM asset 'jieba_hmm_start.bin' unavailable ("));
    EXPECT_EQ(DuvozaVirResourceDownloader::ensureMandarinG2pw(zh), std::nullopt);
    EXPECT_TRUE(logged("g2pW asset 'vocab.txt' unavailable ("));
    EXPECT_THROW(DuvozaVirResourceDownloader::ensureMandarinG2P(zh), std::exception);

    // Published: the files arrive; the g2pW folder still needs its bundle, which comes with the models.
    publish();
    EXPECT_EQ(DuvozaVirResourceDownloader::ensureEnglishLexicon(root_, false), root_ / "kokoro");
    EXPECT_EQ(DuvozaVirResourceDownloader::ensureMandarinJiebaHmm(zh), zh / "g2p");
    EXPECT_EQ(DuvozaVirResourceDownloader::ensureMandarinG2P(zh), zh / "g2p");
    EXPECT_TRUE(fs::exists(zh / "g2p" / "pinyin_single.bin"));
    // The g2pW folder stays unavailable until ensureModels brings its CoreML bundle.
    EXPECT_EQ(DuvozaVirResourceDownloader::ensureMandarinG2pw(zh), std::nullopt);
    EXPECT_TRUE(logged("g2pW CoreML bundle missing at "));
    DuvozaVirResourceDownloader::ensureModels(DuvozaVirVariant::mandarin, root_);
    EXPECT_EQ(DuvozaVirResourceDownloader::ensureMandarinG2pw(zh), zh / "g2pw");

    // Cached files touch no network.
    hub_.clearRequests();
    EXPECT_EQ(DuvozaVirResourceDownloader::ensureEnglishLexicon(root_, false), root_ / "kokoro");
    DuvozaVirResourceDownloader::ensureModels(DuvozaVirVariant::mandarin, root_);
    // Every file is cached, so the repeated calls make no request.
    EXPECT_EQ(hub_.requestCount(), 0u);
}

}  // namespace
}  // namespace tessaphone
