/*
 * Tests the downloader's ensure and fetchData against a fake model hub provided by HubTest. A
 * descriptor names the asset, its resolve URL on the hub, the destination path, whether an
 * existing file is accepted, and a transfer mode that either writes fetched data or moves a
 * downloaded file into place. The tests check that an existing file is accepted without network,
 * that both modes create folders and replace the file leaving nothing else behind, that each
 * failure keeps the previous file, that an endless body stops at the auxiliary-file limit, and
 * that offline mode refuses.
 */
#include <gtest/gtest.h>

#include "tests/support/FailureOf.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Shared/AssetDownloader.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using AssetDownloader::TransferMode;

constexpr const char* repo = "owner/assets";

class AssetDownloaderTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub_.addFile(repo, "lexicon.txt", "new lexicon");
    }

    // Points the descriptor at `file` on the main revision of the test repo; the file need not
    // exist on the hub.
    AssetDownloader::Descriptor descriptor(TransferMode mode, bool skipIfExists = false,
                                           const std::string& file = "lexicon.txt") const {
        return {"lexicon",
                *platform::net::URL::parse(hub_.baseURL() + FakeModelHub::resolvePath(repo, "main", file)),
                destination_, skipIfExists, std::move(mode)};
    }

    fs::path ensure(const AssetDownloader::Descriptor& descriptor) {
        return AssetDownloader::ensure(descriptor, session_, logger_);
    }

    // Nested two folders down so ensure must create g2p/ja itself.
    const fs::path destination_ = directory_ / "g2p/ja/lexicon.txt";
    platform::net::HTTPSession session_;
    AppLogger logger_{"Kokoro"};
};

TEST_F(AssetDownloaderTest, ExistingFileIsAcceptedWithoutRequest) {
    write(destination_, "old lexicon");
    // With offline mode on any request would fail, so returning the old file proves none was made.
    HFClient::setOfflineMode(true);  // an accepted file needs no network
    EXPECT_EQ(ensure(descriptor(TransferMode::data(AssetDownloader::defaultDataWriter()), true)),
              destination_);
    EXPECT_EQ(read(destination_), "old lexicon");
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_TRUE(messages().empty());
}

TEST_F(AssetDownloaderTest, BothModesReplaceTheFileAndCreateItsFolders) {
    for (auto mode : {TransferMode::data(AssetDownloader::defaultDataWriter()),
                      TransferMode::file(AssetDownloader::defaultFileMover())}) {
        // Removing the whole g2p tree makes each mode create the folders afresh.
        fs::remove_all(directory_ / "g2p");
        EXPECT_EQ(ensure(descriptor(mode)), destination_);  // folders created
        EXPECT_EQ(read(destination_), "new lexicon");
        write(destination_, "old lexicon");
        ensure(descriptor(mode));
        EXPECT_EQ(read(destination_), "new lexicon");
        // Only the destination is left in its folder (no temporary file).
        EXPECT_EQ(std::distance(fs::directory_iterator(destination_.parent_path()), fs::directory_iterator()),
                  1);
    }
    // The progress message ends with the ellipsis character U+2026, not three dots.
    EXPECT_TRUE(logged("Downloading lexicon\u2026"));
    EXPECT_TRUE(logged("Cached lexicon at " + destination_.string()));
    for (const auto& entry : sink_.entries())
        EXPECT_EQ(entry.category, "Kokoro");
}

TEST_F(AssetDownloaderTest, FailuresLeaveTheGoodFileInPlace) {
    write(destination_, "old lexicon");
    for (auto mode : {TransferMode::data(AssetDownloader::defaultDataWriter()),
                      TransferMode::file(AssetDownloader::defaultFileMover())}) {
        try {
            // absent.txt is not on the hub, so the 404 surfaces as AssetDownloader::Error carrying
            // the status.
            ensure(descriptor(mode, false, "absent.txt"));
            FAIL();
        } catch (const AssetDownloader::Error& error) {
            EXPECT_EQ(error.statusCode(), 404);
            EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading lexicon");
        }
        EXPECT_EQ(read(destination_), "old lexicon");
    }
    // A writer that throws propagates its own exception type, and the old file stays the only
    // entry in its folder.
    const auto failingWriter = TransferMode::data(
        [](const std::string&, const fs::path&) { throw std::runtime_error("disk full"); });
    EXPECT_THROW(ensure(descriptor(failingWriter)), std::runtime_error);
    EXPECT_EQ(read(destination_), "old lexicon");
    EXPECT_FALSE(logged("Cached lexicon"));
    EXPECT_EQ(std::distance(fs::directory_iterator(destination_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AssetDownloaderTest, ABodyWithoutEndFailsAtItsLimitAndStoresNothing) {
    write(destination_, "old lexicon");
    // The expected message below states this limit in bytes.
    const int64_t limit = HFClient::auxiliaryFileLimit.bytes;
    const auto url =
        *platform::net::URL::parse(hub_.baseURL() + FakeModelHub::resolvePath(repo, "main", "lexicon.txt"));
    // The same endless answer is tried through fetchData directly and through ensure in data mode.
    const std::function<void()> fetches[] = {
        [&] { AssetDownloader::fetchData(url, "lexicon", session_, logger_); },
        [&] { ensure(descriptor(TransferMode::data(AssetDownloader::defaultDataWriter()))); },
    };
    for (const auto& fetch : fetches) {
        const std::size_t sentBefore = hub_.endlessBytesSent();
        // An answer that keeps sending past the limit is added again before each fetch.
        hub_.addFault(FakeModelHub::resolvePath(repo, "main", "lexicon.txt"),
                      testing::endlessAnswer("lexicon ", "word ", limit));
        const auto error = testing::errorOf(fetch, DownloadError::invalidResponse());
        EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
        EXPECT_EQ(
            std::string(error.what()),
            "Failed to download lexicon: the answer runs past 536870912 bytes, the limit of an auxiliary "
            "file fetched into memory; refusing to read on");
        // At most the limit plus connection slack is sent, so reading stops near the limit instead
        // of draining the stream.
        EXPECT_LE(hub_.endlessBytesSent() - sentBefore,
                  static_cast<std::size_t>(limit) + testing::connectionSlack);
        EXPECT_TRUE(read(destination_) == "old lexicon") << fs::file_size(destination_) << " bytes stored";
        EXPECT_EQ(std::distance(fs::directory_iterator(destination_.parent_path()), fs::directory_iterator()),
                  1);
    }
    EXPECT_FALSE(logged("Cached lexicon"));
}

TEST_F(AssetDownloaderTest, OfflineRefusesAndFetchDataAcceptsAnEmptyBody) {
    HFClient::setOfflineMode(true);
    try {
        ensure(descriptor(TransferMode::data(AssetDownloader::defaultDataWriter())));
        FAIL();
    } catch (const DownloadError& error) {
        // The error names the operation as "ensure(lexicon)" and no request reaches the hub.
        EXPECT_EQ(error.operation(), "ensure(lexicon)");
    }
    EXPECT_EQ(hub_.requestCount(), 0u);
    HFClient::setOfflineMode(false);

    Fault noContent;
    noContent.status = 204;
    noContent.body = "";
    // A 204 with an empty body: fetchData returns "" rather than failing, and the next fetch gets
    // the real file, so the fault covers one request.
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "lexicon.txt"), noContent);
    const auto url =
        *platform::net::URL::parse(hub_.baseURL() + FakeModelHub::resolvePath(repo, "main", "lexicon.txt"));
    EXPECT_EQ(AssetDownloader::fetchData(url, "lexicon", session_, logger_), "");
    EXPECT_EQ(AssetDownloader::fetchData(url, "lexicon", session_, logger_), "new lexicon");
}

}  // namespace
}  // namespace tessaphone
