// The Kokoro repository's Mandarin and Japanese front-end assets fetched from the fake hub into an
// empty cache, as the engine lays them out, then run: the Mandarin polyphone model through the real
// interpreter.

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AssetDownloader.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseG2P.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinG2P.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

const std::vector<std::string> mandarinAssets = {"pinyin_phrases.bin", "pinyin_single.bin",
                                                 "jieba_hmm_start.bin", "jieba_hmm_trans.bin",
                                                 "jieba_hmm_emit.bin"};
const std::vector<std::string> g2pwAssets = {"vocab.txt", "POLYPHONIC_CHARS.txt"};
const std::vector<std::string> japaneseAssets = {"sys.dic", "unk.dic", "char.bin", "matrix.bin",
                                                 "ja_words.txt"};

class CjkG2PEndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        serveWritten(Repo::duvozaVirZh, "published", [&](const fs::path& folder) {
            testing::writeKokoroCjkG2PRepository(folder);
        });
    }

    fs::path repositoryDirectory(Repo repo) const { return root_ / folderName(repo); }

    /// Brings each named file of the repository folder `hubFolder` into repository directory +
    /// `localFolder` unless it is there: one GET per file, stored in one step.
    fs::path fetch(Repo repo, const std::string& hubFolder, const std::vector<std::string>& names,
                   const std::string& localFolder, bool asFile) {
        const auto folder = repositoryDirectory(repo) / localFolder;
        fs::create_directories(folder);
        for (const auto& name : names) {
            const auto transfer =
                asFile ? AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover())
                       : AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter());
            AssetDownloader::ensure(
                {name, ModelRegistry::resolveModel(remotePath(repo), hubFolder + "/" + name, "main"),
                 folder / name, true, transfer},
                HFClient::session(), logger_);
        }
        return folder;
    }

    /// The polyphone bundle, which comes with the Mandarin models: the repository folder
    /// "ANE-zh/g2pw/g2pw.mlmodelc" into repository directory + "g2pw/g2pw.mlmodelc".
    void fetchG2pwBundle() {
        const std::string bundle =
            *subPath(Repo::duvozaVirZh) + "/" + std::string(ModelNames::DuvozaVir::g2pwModelZh);
        ModelHub::download(Repo::duvozaVirZh, bundle, repositoryDirectory(Repo::duvozaVirZh).parent_path(),
                           {}, {}, {}, std::nullopt, context_);
    }

    std::size_t fetchesOf(const std::string& hubPath) const {
        return hub_.requestCount(
            testing::FakeModelHub::resolvePath(remotePath(Repo::duvozaVirZh), "main", hubPath));
    }

    AppLogger logger_{"CjkG2PEndToEndTest"};
};

TEST_F(CjkG2PEndToEndTest, MandarinFromAnEmptyCache) {
    const auto g2p = fetch(Repo::duvozaVirZh, "ANE-zh/assets", mandarinAssets, "g2p", false);
    const auto g2pw = fetch(Repo::duvozaVirZh, "ANE-zh/g2pw", g2pwAssets, "g2pw", false);
    for (const auto& name : mandarinAssets)
        EXPECT_EQ(fetchesOf("ANE-zh/assets/" + name), 1u) << name;
    for (const auto& name : g2pwAssets)
        EXPECT_EQ(fetchesOf("ANE-zh/g2pw/" + name), 1u) << name;

    const auto dict = MandarinPinyinDict::load(g2p / "pinyin_single.bin", g2p / "pinyin_phrases.bin");
    const MandarinJiebaHmm hmm(MandarinJiebaHmmTables::load(g2p));
    const std::string sentence = "你好，银行行业一个。";

    // Without the bundle the polyphone model cannot be had: the dictionary reads 行业's 行 as xíng.
    EXPECT_THROW(MandarinG2pwModel::load(g2pw), std::exception);
    EXPECT_EQ(MandarinG2P(dict, hmm, nullptr).phonemize(sentence), "ㄋㄧ2ㄏㄠ3,阴2ㄏㄤ2ㄒ应2ㄝ4ㄧ2ㄍㄜ4.");

    fetchG2pwBundle();
    ASSERT_TRUE(fs::exists(repositoryDirectory(Repo::duvozaVirZh) / ModelNames::DuvozaVir::g2pwModelZh /
                           "model.mil"));
    MandarinG2P full(dict, hmm, MandarinG2pwModel::load(g2pw));
    EXPECT_EQ(full.phonemize(sentence), "ㄋㄧ2ㄏㄠ3,阴2ㄏㄤ2ㄏㄤ2ㄝ4ㄧ2ㄍㄜ4.");

    // A custom-lexicon word takes its own tokens over the dictionary's.
    EXPECT_EQ(full.phonemize("重庆"), "ㄓ中4ㄑ应4");
    full.setCustomLexicon(MandarinCustomLexicon::parse("重庆 chong2 qing4\n"));
    EXPECT_EQ(full.phonemize("重庆"), "ㄔ中2ㄑ应4");
    EXPECT_EQ(full.phonemize(sentence), "ㄋㄧ2ㄏㄠ3,阴2ㄏㄤ2ㄏㄤ2ㄝ4ㄧ2ㄍㄜ4.");

    // A second pass finds every file in the cache.
    hub_.clearRequests();
    fetch(Repo::duvozaVirZh, "ANE-zh/assets", mandarinAssets, "g2p", false);
    fetch(Repo::duvozaVirZh, "ANE-zh/g2pw", g2pwAssets, "g2pw", false);
    fetchG2pwBundle();
    EXPECT_TRUE(fileRequests().empty());
}

TEST_F(CjkG2PEndToEndTest, JapaneseFromAnEmptyCache) {
    const auto folder = fetch(Repo::duvozaVirJa, "ANE-ja/assets", japaneseAssets, "g2p", true);
    EXPECT_EQ(folder, root_ / "kokoro-82m-coreml" / "ANE-ja" / "g2p");
    for (const auto& name : japaneseAssets) {
        EXPECT_EQ(fetchesOf("ANE-ja/assets/" + name), 1u) << name;
        EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset(name, folder / name)) << name;
    }
    JapaneseG2P g2p(folder);
    EXPECT_EQ(g2p.phonemize("東京の学校へ行った。３時〜５時"), "toːkʲoːno ɡaʔkoː e iʔta. saɴ ʥi kaɾa ɡo ʥi");
}

}  // namespace
}  // namespace tessaphone
