/*
 * Tests ModelHub's whole-body fetches, fetchFile and fetchWithAuth, against the FakeModelHub: how
 * answers are checked, how size limits stop a body without end, how offline refusals name their
 * operation, and which folders the cache-clearing calls remove. url() builds a resolve URL on the
 * fake hub for the "main" revision, and fetchError() runs fetchFile and returns the DownloadError
 * it raises.
 */
#include <gtest/gtest.h>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

constexpr const char* repo = "owner/model";

class ModelHubFetchTest : public testing::HubTest {
protected:
    // The fake hub's base URL plus a resolve path always parses, so the optional is dereferenced
    // directly.
    platform::net::URL url(const std::string& file) const {
        return *platform::net::URL::parse(hub_.baseURL() + FakeModelHub::resolvePath(repo, "main", file));
    }
    // With the arguments used here, an invalid artifact is requested twice and a 404 once, as the
    // cases below count.
    DownloadError fetchError(const std::string& file) {
        try {
            ModelHub::fetchFile(url(file), "vocab", 2, 1.0, context_);
        } catch (const DownloadError& error) {
            return error;
        }
        ADD_FAILURE() << "fetched";
        // After a failure is recorded, a placeholder error is returned so that the function still
        // yields a value.
        return DownloadError::invalidResponse();
    }
};

TEST_F(ModelHubFetchTest, FetchFileChecksTheAnswer) {
    hub_.addFile(repo, "vocab.json", "{\"a\":1}");
    EXPECT_EQ(ModelHub::fetchFile(url("vocab.json"), "vocab", 4, 1.0, context_), "{\"a\":1}");

    struct Case {
        Fault fault;
        DownloadError::Kind kind;
        std::string reason;
        std::size_t requests;
    };
    // An empty body and an HTML page are both invalid artifacts. The Content-Type is reported in
    // lower case, and a 404 is a download failure that is not retried.
    auto empty = testing::jsonBody("");
    Fault html = empty;
    html.body = "<html>";
    html.contentType = "TEXT/HTML; CHARSET=UTF-8";
    Fault missing = empty;
    missing.status = 404;
    missing.body = "{}";
    const Case cases[] = {
        {empty, DownloadError::Kind::invalidArtifact, "empty file", 2},
        {html, DownloadError::Kind::invalidArtifact, "server returned Content-Type: text/html; charset=utf-8",
         2},
        {missing, DownloadError::Kind::downloadFailed, "", 1},
    };
    for (const Case& c : cases) {
        hub_.clearFaults();
        hub_.clearRequests();
        hub_.addFault(FakeModelHub::resolvePath(repo, "main", "vocab.json"), c.fault);
        const auto error = fetchError("vocab.json");
        EXPECT_EQ(error.kind(), c.kind);
        if (c.kind == DownloadError::Kind::invalidArtifact) {
            EXPECT_EQ(error.reason(), c.reason);
        }
        EXPECT_EQ(hub_.requestCount(), c.requests);
        // None of these requests may carry an Authorization header.
        for (const auto& request : hub_.requests())
            EXPECT_FALSE(request.header("Authorization"));
    }
}

// fetchWithAuth returns the status instead of throwing, so a missing file comes back as 404.
TEST_F(ModelHubFetchTest, FetchWithAuthReturnsAnyStatus) {
    const auto [body, response] = ModelHub::fetchWithAuth(url("absent.json"), context_);
    EXPECT_EQ(response.statusCode, 404);
}

// For each fetch, the answer sends the file's bytes and then blanks without end. The fetch must
// stop at wholeBodyLimit and fail with downloadFailed, naming the label for fetchFile and the full
// URL for fetchWithAuth. It must not retry, and it must receive no more than the limit plus
// connectionSlack bytes.
TEST_F(ModelHubFetchTest, AFileWithoutEndFailsAtTheLimitOfABodyHeldInMemory) {
    hub_.addFile(repo, "vocab.json", "{\"a\":1}");
    const int64_t limit = HFClient::wholeBodyLimit.bytes;
    struct Case {
        const char* what;
        std::function<void()> fetch;
        std::string path;
    };
    const Case cases[] = {
        {"fetchFile", [&] { ModelHub::fetchFile(url("vocab.json"), "vocab", 4, 1.0, context_); }, "vocab"},
        {"fetchWithAuth", [&] { ModelHub::fetchWithAuth(url("vocab.json"), context_); },
         url("vocab.json").absoluteString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hub_.clearRequests();
        const std::size_t sentBefore = hub_.endlessBytesSent();
        // The file's own bytes, then blanks without end.
        Fault endless = testing::endlessAnswer("", " ", limit);
        endless.status = 0;
        endless.body.reset();
        hub_.addFault(FakeModelHub::resolvePath(repo, "main", "vocab.json"), endless);
        const auto error = testing::errorOf(c.fetch, DownloadError::invalidResponse());
        EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
        EXPECT_EQ(error.path(), c.path);
        EXPECT_EQ(std::string(error.what()),
                  "Failed to download " + c.path +
                      ": the answer runs past 67108864 bytes, the limit of a file fetched into memory; "
                      "refusing to read on");
        EXPECT_EQ(hub_.requestCount(), 1u);  // not tried again
        EXPECT_LE(hub_.endlessBytesSent() - sentBefore,
                  static_cast<std::size_t>(limit) + testing::connectionSlack);
    }
    // The file itself still comes whole.
    EXPECT_EQ(ModelHub::fetchFile(url("vocab.json"), "vocab", 4, 1.0, context_), "{\"a\":1}");
}

// A listed size replaces the general limit as the ceiling on the body. A file one byte over
// wholeBodyLimit still arrives whole, while an endless body listed at 7 bytes is cut right after
// them, sending at most connectionSlack bytes.
TEST_F(ModelHubFetchTest, AFileOfAListedSizeIsReadUpToThatSize) {
    // A weight file larger than the limit of a body of unknown size still comes whole.
    const std::string large(static_cast<std::size_t>(HFClient::wholeBodyLimit.bytes) + 1, 'w');
    hub_.addFile(repo, "weight.bin", large);
    EXPECT_EQ(ModelHub::fetchFile(url("weight.bin"), "weight", 4, 1.0, context_,
                                  static_cast<int64_t>(large.size())),
              large);

    // A body that runs past its listed size stops there, however far below the general limit.
    hub_.addFile(repo, "vocab.json", "{\"a\":1}");
    hub_.clearRequests();
    const std::size_t sentBefore = hub_.endlessBytesSent();
    Fault endless = testing::endlessAnswer("{\"a\":1}", " ", HFClient::wholeBodyLimit.bytes);
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "vocab.json"), endless);
    const auto error = testing::errorOf(
        [&] { ModelHub::fetchFile(url("vocab.json"), "vocab", 4, 1.0, context_, int64_t{7}); },
        DownloadError::invalidResponse());
    EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
    EXPECT_EQ(std::string(error.what()),
              "Failed to download vocab: the answer runs past 7 bytes, the limit of the file's listed size; "
              "refusing to read on");
    EXPECT_EQ(hub_.requestCount(), 1u);
    EXPECT_LE(hub_.endlessBytesSent() - sentBefore, testing::connectionSlack);
    EXPECT_EQ(ModelHub::fetchFile(url("vocab.json"), "vocab", 4, 1.0, context_, int64_t{7}), "{\"a\":1}");
}

// Offline mode makes both fetches fail without sending anything. The operation named is
// "fetchFile(<label>)" or "fetchWithAuth(<url>)", and this holds even when fetchWithAuth is called
// without a context.
TEST_F(ModelHubFetchTest, OfflineRefusalsNameTheOperationAndSendNothing) {
    HFClient::setOfflineMode(true);
    EXPECT_TRUE(ModelHub::offlineMode());
    EXPECT_EQ(fetchError("vocab.json").operation(), "fetchFile(vocab)");
    try {
        ModelHub::fetchWithAuth(url("a.json"));
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.operation(), "fetchWithAuth(" + url("a.json").absoluteString() + ")");
    }
    EXPECT_EQ(hub_.requestCount(), 0u);
}

// HOME and XDG_DATA_HOME point into the test directory for the test's lifetime, so clearAllCaches
// works only on these folders. Clearing when nothing exists must not fail.
TEST_F(ModelHubFetchTest, ClearingCachesTouchesOnlyTheirFolders) {
    const fs::path home = directory_ / "home";
    const fs::path data = directory_ / "data";
    platform::sys::ScopedEnvironmentValue homeValue("HOME", home.string());
    platform::sys::ScopedEnvironmentValue dataValue("XDG_DATA_HOME", data.string());

    ModelHub::clearCache(Repo::parakeetEou160, directory_ / "models");  // nothing there: no failure
    ModelHub::clearAllCaches();
    EXPECT_TRUE(logged("All model caches cleared"));

    write(data / "Tessaphone/Models/parakeet-eou-streaming/160ms/a.bin", "a");
    write(data / "Tessaphone/Models/parakeet-eou-streaming/320ms/a.bin", "a");
    write(data / "Tessaphone/settings.json", "{}");
    write(home / ".cache/tessaphone/voices.bin", "v");
    write(home / ".cache/other/keep.bin", "k");

    // clearCache removes only the folder of the given repo, here parakeet-eou-streaming/160ms, and
    // leaves the sibling 320ms folder.
    ModelHub::clearCache(Repo::parakeetEou160, data / "Tessaphone/Models");
    EXPECT_FALSE(fs::exists(data / "Tessaphone/Models/parakeet-eou-streaming/160ms"));
    EXPECT_TRUE(fs::exists(data / "Tessaphone/Models/parakeet-eou-streaming/320ms"));

    // clearAllCaches removes the Models folder under the data home and the tessaphone cache under
    // HOME. It keeps settings.json and other applications' caches.
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(data / "Tessaphone/Models"));
    EXPECT_FALSE(fs::exists(home / ".cache/tessaphone"));
    EXPECT_TRUE(fs::exists(data / "Tessaphone/settings.json"));
    EXPECT_TRUE(fs::exists(home / ".cache/other/keep.bin"));
}

}  // namespace
}  // namespace tessaphone
