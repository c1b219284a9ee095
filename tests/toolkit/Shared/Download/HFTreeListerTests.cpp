/*
 * Tests HFTreeLister::listTree against FakeModelHub, a local server that the registry is pointed
 * at, and against hand-written page fetchers. listTree walks a repository one folder request at a
 * time through a page fetcher, follows Link pagination, asks the include rule before descending
 * into a folder or keeping a file, and turns each entry into a RemoteFile with a size and a
 * content identifier. The tests cover result order, entry parsing, pagination and its loops,
 * bounds on depth, page count, entry count, page bytes and page time, retries with back-off on a
 * manual clock, rate limits, bodies that are not listings, offline mode, cancellation and where
 * the token is sent.
 */
#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/log/LogSink.hpp"
#include "platform/net/URLError.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/HFTreeLister.hpp"

namespace tessaphone {
namespace {

using platform::sys::ScopedEnvironmentValue;
using testing::FakeModelHub;
using testing::RecordingLogSink;
using Fault = FakeModelHub::Fault;

constexpr const char* repo = "owner/model";

/// A fake hub that the registry points at, no token in the environment, online.
class HFTreeListerTest : public ::testing::Test {
protected:
    // The fake hub becomes the registry's base URL, with no overrides and online mode, so every
    // listing goes to hub_ unless a test points elsewhere; TearDown undoes all three.
    void SetUp() override {
        savedBase_ = ModelRegistry::baseURL();
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelRegistry::setRepoOverrides({});
        HFClient::setOfflineMode(false);
    }
    void TearDown() override {
        HFClient::setOfflineMode(false);
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setBaseURL(savedBase_);
    }

    // A null include rule is replaced by one that keeps everything; the fetcher is built from the
    // shared session and the given cancellation token.
    std::vector<RemoteFile> list(const std::string& startingAt = "",
                                 HFTreeLister::IncludeRule include = nullptr,
                                 platform::concurrency::CancellationToken token = {}) {
        if (!include) include = [](const std::string&, bool) { return true; };
        return HFTreeLister::listTree(repo, "main", startingAt, include,
                                      HFTreeLister::fetch(HFClient::session(), token));
    }

    static std::vector<std::string> paths(const std::vector<RemoteFile>& files) {
        std::vector<std::string> result;
        for (const auto& file : files)
            result.push_back(file.path);
        return result;
    }

    // The query is kept so that tests can tell the cursor pages of one folder apart.
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> result;
        for (const auto& request : hub_.requests()) {
            result.push_back(request.path + (request.query.empty() ? "" : "?" + request.query));
        }
        return result;
    }

    /// A thread that lists the repository root with a fetcher whose waits run on `clock`: the files go
    /// into `files` (when given), what the listing throws into `error`, and `done` is set at its end.
    static std::thread listingThread(platform::concurrency::Clock& clock, std::exception_ptr& error,
                                     std::atomic<bool>& done, std::vector<RemoteFile>* files = nullptr) {
        // Everything is captured by reference, so the caller must keep clock, error and done alive
        // until it joins; done is set last, after files or error has been written.
        return std::thread([&clock, &error, &done, files] {
            try {
                auto listed = HFTreeLister::listTree(
                    repo, "main", "", [](const std::string&, bool) { return true; },
                    HFTreeLister::fetch(HFClient::session(), {}, clock));
                if (files) *files = std::move(listed);
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        });
    }

    static DownloadError downloadError(const std::function<void()>& body) {
        return testing::errorOf(body, DownloadError::invalidResponse());
    }

    // Clearing all three token variables keeps Authorization off every request unless a test sets
    // a token itself.
    ScopedEnvironmentValue token1_{"HF_TOKEN", std::nullopt};
    ScopedEnvironmentValue token2_{"HUGGING_FACE_HUB_TOKEN", std::nullopt};
    ScopedEnvironmentValue token3_{"HUGGINGFACEHUB_API_TOKEN", std::nullopt};
    RecordingLogSink sink_;
    platform::log::ScopedLogSink scopedSink_{sink_};
    FakeModelHub hub_;
    std::string savedBase_;
};

TEST_F(HFTreeListerTest, ListsFoldersDepthFirstWhereTheirEntriesStand) {
    hub_.addFile(repo, "a.json", "{}");
    hub_.addFile(repo, "Model.mlmodelc/weights/weight.bin", "weights");
    hub_.addFile(repo, "b.txt", "b");
    const auto files = list();
    EXPECT_EQ(paths(files),
              (std::vector<std::string>{"a.json", "Model.mlmodelc/weights/weight.bin", "b.txt"}));
    EXPECT_EQ(requestedPaths(),
              (std::vector<std::string>{FakeModelHub::treePath(repo, "main"),
                                        FakeModelHub::treePath(repo, "main", "Model.mlmodelc"),
                                        FakeModelHub::treePath(repo, "main", "Model.mlmodelc/weights")}));
    // "weights" is 7 bytes, and an LFS file is identified by the SHA-256 of its content.
    EXPECT_EQ(files[1].size, 7);
    EXPECT_EQ(files[1].contentID, RemoteFile::ContentID::lfsSHA256(FakeModelHub::sha256Hex("weights")));
}

TEST_F(HFTreeListerTest, ContentIdentifiersAndSizesFromEntries) {
    hub_.addFile(repo, "lfs.bin", "large", {});
    FakeModelHub::FileOptions git;
    git.lfs = false;
    hub_.addFile(repo, "config.json", "{\"a\":1}", git);
    const auto files = list();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0],
              (RemoteFile{"lfs.bin", 5, RemoteFile::ContentID::lfsSHA256(FakeModelHub::sha256Hex("large"))}));
    EXPECT_EQ(files[1],
              (RemoteFile{"config.json", 7,
                          RemoteFile::ContentID::gitBlobSHA1(FakeModelHub::gitBlobSHA1Hex("{\"a\":1}"))}));
}

TEST_F(HFTreeListerTest, EntriesAreReadFieldByField) {
    hub_.addRepository(repo);
    hub_.addFault(FakeModelHub::treePath(repo, "main"), testing::jsonBody(R"([
        {"type":"file","path":"both","size":10,"oid":"G","lfs":{"oid":"S","size":10}},
        {"type":"file","path":"git","size":10,"oid":"G"},
        {"type":"file","path":"emptyLfs","size":10,"oid":"G","lfs":{}},
        {"type":"file","path":"badLfs","oid":"G","lfs":"S"},
        {"type":"file","path":"fraction","size":10.5},
        {"type":"file","path":"integralFloat","size":12.0},
        {"type":"symlink","path":"link"},
        {"type":"file","size":3},
        {"type":7,"path":"typeNotString"},
        {"type":"file","path":"last","size":"10"}
    ])"));
    const auto files = list();
    // The lfs oid wins over oid, and a plain oid is used only when no lfs field is present; an
    // empty or non-object lfs gives no identifier; a missing, fractional or string size becomes -1
    // while 12.0 becomes 12; symlinks and entries without a path or with a non-string type are
    // dropped.
    EXPECT_EQ(files, (std::vector<RemoteFile>{
                         {"both", 10, RemoteFile::ContentID::lfsSHA256("S")},
                         {"git", 10, RemoteFile::ContentID::gitBlobSHA1("G")},
                         {"emptyLfs", 10, std::nullopt},
                         {"badLfs", -1, std::nullopt},
                         {"fraction", -1, std::nullopt},
                         {"integralFloat", 12, std::nullopt},
                         {"last", -1, std::nullopt},
                     }));
}

TEST_F(HFTreeListerTest, FollowsLinkPagination) {
    for (int i = 0; i < 5; ++i)
        hub_.addFile(repo, "f" + std::to_string(i), "x");
    // Five files at two per page take three requests, with the cursors the fake hub puts in its
    // Link headers.
    hub_.setPageSize(2);
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"}));
    const std::string tree = FakeModelHub::treePath(repo, "main");
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{tree, tree + "?cursor=2", tree + "?cursor=4"}));
}

TEST_F(HFTreeListerTest, RepeatingCursorStopsWithAWarningAndKeepsThePages) {
    hub_.addFile(repo, "f0", "x");
    hub_.addFile(repo, "f1", "x");
    hub_.setPageSize(1);
    const std::string tree = FakeModelHub::treePath(repo, "main");
    Fault loop;
    // Every request for cursor=1 answers with a Link back to cursor=1, so the second page names
    // itself as the next page.
    loop.headers = {{"Link", "<" + hub_.baseURL() + tree + "?cursor=1>; rel=\"next\""}};
    loop.times = -1;
    hub_.addFault(tree + "?cursor=1", loop);
    // The repeat ends the listing after two pages; both pages' files are kept and a single warning
    // is logged.
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"f0", "f1"}));
    EXPECT_THAT(sink_.messages("HFTreeLister"), ::testing::ElementsAre("Pagination cursor for repo root repeats " + hub_.baseURL() +
                                                 tree + "?cursor=1; stopping after 2 page(s)."));
}

TEST_F(HFTreeListerTest, IncludeRuleDecidesFoldersAndFiles) {
    hub_.addFile(repo, "keep.bin", "x");
    hub_.addFile(repo, "skip.txt", "x");
    hub_.addFile(repo, "wanted/a.bin", "x");
    hub_.addFile(repo, "unwanted/b.bin", "x");
    // The rule sees folders and files separately: only the "wanted" folder is entered, and only
    // .bin files are kept.
    const auto files = list("", [](const std::string& path, bool isFolder) {
        return isFolder ? path == "wanted" : path.ends_with(".bin");
    });
    EXPECT_EQ(paths(files), (std::vector<std::string>{"keep.bin", "wanted/a.bin"}));
    // A refused folder is never requested.
    EXPECT_EQ(hub_.requestCount(FakeModelHub::treePath(repo, "main", "unwanted")), 0u);

    hub_.clearRequests();
    // Refusing every folder leaves only the root's own files, fetched with a single request.
    EXPECT_EQ(paths(list("", [](const std::string&, bool isFolder) { return !isFolder; })),
              (std::vector<std::string>{"keep.bin", "skip.txt"}));
    EXPECT_EQ(hub_.requestCount(), 1u);
}

TEST_F(HFTreeListerTest, ListsOneFolderAndAnEmptyRepository) {
    hub_.addFile(repo, "voices/en.bin", "e");
    hub_.addFile(repo, "other.bin", "o");
    // A listing that starts at a folder requests only that folder and still returns paths relative
    // to the repository.
    EXPECT_EQ(paths(list("voices")), (std::vector<std::string>{"voices/en.bin"}));
    EXPECT_EQ(hub_.requests().back().path, FakeModelHub::treePath(repo, "main", "voices"));

    hub_.addRepository("owner/empty");
    EXPECT_TRUE(HFTreeLister::listTree(
                    "owner/empty", "main", "", [](const std::string&, bool) { return true; },
                    HFTreeLister::fetch(HFClient::session()))
                    .empty());
}

TEST_F(HFTreeListerTest, FolderEntryThatIsNotBelowTheFolderIsNotFollowed) {
    hub_.addRepository(repo);
    // Only entries strictly below the listed folder are followed: "a" itself, its sibling "b" and
    // "a/" are all skipped.
    hub_.addFault(FakeModelHub::treePath(repo, "main", "a"),
                  testing::jsonBody(R"([{"type":"directory","path":"a"},{"type":"directory","path":"b"},
                               {"type":"directory","path":"a/"},{"type":"file","path":"a/x","size":1}])"));
    EXPECT_EQ(paths(list("a")), (std::vector<std::string>{"a/x"}));
    EXPECT_EQ(hub_.requestCount(), 1u);
}

// Each case fails on one bound, with the error naming the repository; the number of requests shows
// where the lister stopped.
TEST_F(HFTreeListerTest, AListingWithoutEndFailsPastItsBounds) {
    // Hubs that never stop answering with more: each answer is made up from the number of requests.
    struct Case {
        const char* name;
        std::function<std::string(int64_t request)> page;
        bool linksNextPage;
        const char* bound;
        int64_t requests;
    };
    nlohmann::json thousand = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i)
        thousand.push_back({{"type", "file"}, {"path", "f" + std::to_string(i)}, {"size", 1}});
    const std::string files = thousand.dump();
    const Case cases[] = {
        {"every folder names one more folder",
         [](int64_t request) {
             std::string folder = "d";
             for (int64_t i = 0; i < request; ++i)
                 folder += "/d";
             return R"([{"type":"directory","path":")" + folder + R"("}])";
         },
         false, "the hub's listing nests folders more than 64 deep", 65},
        {"every page links one more page", [](int64_t) { return std::string("[]"); }, true,
         "the hub's listing runs to more than 10000 pages", 10'000},
        {"pages of a thousand entries without end", [&](int64_t) { return files; }, true,
         "the hub's listing holds more than 250000 entries", 251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t requests = 0;
        const HFTreeLister::PageFetcher fetch = [&](const platform::net::URL& url) {
            // Well past the bound: a listing without bounds ends here instead of running for ever.
            if (requests >= 2 * c.requests) throw DownloadError::invalidResponse();
            platform::net::HTTPSession::DataResult result;
            result.response.url = url;
            result.response.statusCode = 200;
            if (c.linksNextPage) {
                // Each page links to a distinct page number, so the cursor-repeat check never ends
                // the listing before the page bound does.
                result.response.headers.set("Link", "<" + hub_.baseURL() + "/next?page=" +
                                                        std::to_string(requests + 1) + R"(>; rel="next")");
            }
            result.body = c.page(requests++);
            return result;
        };
        const auto error = downloadError([&] {
            HFTreeLister::listTree(
                repo, "main", "", [](const std::string&, bool) { return true; }, fetch);
        });
        EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
        EXPECT_EQ(error.path(), repo);
        EXPECT_NE(std::string(error.what()).find(c.bound), std::string::npos) << error.what();
        EXPECT_EQ(requests, c.requests);
    }

    // The hub's own listing of a repository 64 folders deep is whole; one folder deeper fails.
    std::string deep;
    for (int i = 0; i < 64; ++i)
        deep += "d/";
    hub_.addFile(repo, deep + "f.bin", "f");
    EXPECT_EQ(paths(list()), std::vector<std::string>{deep + "f.bin"});
    hub_.addFile("owner/deeper", "e/" + deep + "f.bin", "f");
    hub_.clearRequests();
    const auto error = downloadError([&] {
        HFTreeLister::listTree(
            "owner/deeper", "main", "", [](const std::string&, bool) { return true; },
            HFTreeLister::fetch(HFClient::session()));
    });
    EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
    EXPECT_EQ(hub_.requestCount(), 65u);
}

TEST_F(HFTreeListerTest, APageWithoutEndFailsAtItsSizeLimitAndIsNotTriedAgain) {
    hub_.addRepository(repo);
    const std::string tree = FakeModelHub::treePath(repo, "main");
    const int64_t limit = HFClient::listingPageLimit.bytes;

    // A page of exactly the limit is still a page.
    std::string padded = "[]";
    padded.resize(static_cast<std::size_t>(limit), ' ');
    Fault whole = testing::jsonBody(padded);
    whole.times = 1;
    hub_.addFault(tree, whole);
    EXPECT_TRUE(list().empty());

    struct Case {
        const char* what;
        std::string repeat;
    };
    const Case cases[] = {
        {"whitespace", " "},
        {"entries", R"({"type":"file","path":"f","size":1},)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hub_.clearRequests();
        const std::size_t sentBefore = hub_.endlessBytesSent();
        // An answer that never ends fails the one request, is not retried, and the hub sends at
        // most the limit plus connection slack, showing reading stops at the limit.
        hub_.addFault(tree, testing::endlessAnswer("[", c.repeat, limit));
        const auto error = downloadError([&] { list(); });
        EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
        EXPECT_EQ(error.path(), tree);
        EXPECT_EQ(
            std::string(error.what()),
            "Failed to download " + tree +
                ": the answer runs past 8388608 bytes, the limit of a listing page; refusing to read on");
        EXPECT_EQ(hub_.requestCount(tree), 1u);
        EXPECT_LE(hub_.endlessBytesSent() - sentBefore,
                  static_cast<std::size_t>(limit) + testing::connectionSlack);
    }
}

TEST_F(HFTreeListerTest, APageThatDripsWithoutEndFailsAtItsDeadline) {
    hub_.addRepository(repo);
    const std::string tree = FakeModelHub::treePath(repo, "main");
    // The answer never ends on its own; it drips 2 bytes every 10 ms, so only the page deadline
    // can stop it.
    Fault drip = testing::endlessAnswer("[", " ", 0);
    drip.chunkSize = 2;
    drip.chunkIntervalMilliseconds = 10;
    drip.repeatUpTo = 1000;  // some five seconds: a page without a deadline is read to its end
    hub_.addFault(tree, drip);
    platform::concurrency::ManualClock clock;
    std::exception_ptr error;
    std::atomic<bool> done = false;
    std::thread lister = listingThread(clock, error, done);
    // The page is coming, a few bytes at a time, when its time runs out.
    while (hub_.endlessBytesSent() < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Advancing the manual clock by the page deadline makes the lister give up at once, without a
    // real wait.
    clock.advance(std::chrono::seconds(static_cast<int64_t>(HFClient::listingPageDeadline)));
    lister.join();
    ASSERT_TRUE(error);
    const auto failure = downloadError([&] { std::rethrow_exception(error); });
    EXPECT_EQ(failure.kind(), DownloadError::Kind::downloadFailed);
    EXPECT_EQ(std::string(failure.what()),
              "Failed to download " + tree +
                  ": the answer took more than 300 s, the limit of a listing page; refusing to wait on");
    EXPECT_EQ(hub_.requestCount(tree), 1u);
    // Fewer than 1000 bytes sent shows the read stopped well before the drip was finished.
    EXPECT_LT(hub_.endlessBytesSent(), drip.repeatUpTo);
}

TEST_F(HFTreeListerTest, RepositoryOverrideChangesTheListingAddress) {
    hub_.addFile("mirror/model", "m.bin", "m");
    // The override swaps the repository in the listing URL, so the first request goes to the
    // mirror's tree path.
    ModelRegistry::setRepoOverrides({{repo, "mirror/model"}});
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"m.bin"}));
    EXPECT_EQ(hub_.requests().front().path, FakeModelHub::treePath("mirror/model", "main"));
}

TEST_F(HFTreeListerTest, RateLimitedListing) {
    hub_.addFile(repo, "voices/en.bin", "e");
    Fault limited;
    limited.status = 429;
    limited.retryAfter = "30";
    hub_.addFault(FakeModelHub::treePath(repo, "main"), limited);
    // A 429 with Retry-After becomes a rateLimited error that keeps the status code.
    auto error = downloadError([&] { list(); });
    EXPECT_EQ(error.kind(), DownloadError::Kind::rateLimited);
    EXPECT_EQ(error.statusCode(), 429);
    EXPECT_STREQ(error.what(),
                 "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)");

    Fault unavailable;
    unavailable.status = 503;
    hub_.addFault(FakeModelHub::treePath(repo, "main", "voices"), unavailable);
    // A 503 on a folder also counts as rate limited, and the message names that folder.
    error = downloadError([&] { list("voices"); });
    EXPECT_EQ(error.statusCode(), 503);
    EXPECT_EQ(error.rateLimitMessage(), "Rate limited while listing files in voices (HTTP 503)");

    // A nested folder's failure fails the whole listing.
    hub_.addFault(FakeModelHub::treePath(repo, "main", "voices"), unavailable);
    EXPECT_EQ(downloadError([&] { list(); }).kind(), DownloadError::Kind::rateLimited);
}

TEST_F(HFTreeListerTest, AServerErrorIsTheServersRefusalAndIsTriedAgainAsAFileIs) {
    hub_.addFile(repo, "a.bin", "a");
    const std::string tree = FakeModelHub::treePath(repo, "main");
    platform::concurrency::ManualClock clock;
    // Each wait first blocks until the lister has set a timer, so that advancing the clock cannot
    // come before the back-off it is meant to end.
    const auto listWaiting = [&](int waits) {
        std::vector<RemoteFile> files;
        std::exception_ptr error;
        std::atomic<bool> done = false;
        std::thread lister = listingThread(clock, error, done, &files);
        // The back-off waits run on the clock: 1 s, 2 s, 4 s.
        for (int wait = 0; wait < waits; ++wait) {
            clock.waitForTimers(1);
            clock.advance(std::chrono::seconds(1 << wait));
        }
        lister.join();
        if (error) std::rethrow_exception(error);
        return files;
    };

    // Two failures, then the listing.
    Fault failing = testing::jsonBody(R"({"error":"Internal Error"})", 500);
    failing.times = 2;
    hub_.addFault(tree, failing);
    // Two 500s cost back-offs of 1 s and 2 s, and the third request gets the listing.
    EXPECT_EQ(paths(listWaiting(2)), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(hub_.requestCount(tree), 3u);

    // Failing every time: after four attempts the status is the underlying error of a failed download.
    hub_.clearRequests();
    failing.times = -1;
    hub_.addFault(tree, failing);
    // Four attempts take three back-offs of 1, 2 and 4 s; the final error is downloadFailed, with
    // the HTTP 500 as its underlying error.
    const auto error = downloadError([&] { listWaiting(3); });
    EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
    EXPECT_EQ(hub_.requestCount(tree), 4u);
    try {
        std::rethrow_exception(error.underlying());
    } catch (const platform::net::DomainError& status) {
        EXPECT_EQ(status.domain(), httpErrorDomain);
        EXPECT_EQ(status.code(), 500);
    }
}

TEST_F(HFTreeListerTest, ASilentServerIsGivenUpOnAfterTwoAttemptsAndOneThatAnswersAndStopsIsTriedAgain) {
    // The answer time-out is shortened and the back-off runs on a manual clock, so that the bound is
    // counted in attempts and waits: a silent hub costs two answer time-outs and one back-off (about a
    // minute at the real 30 s), a hub that answers and then stops keeps the four attempts of a file.
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        Fault fault;
        std::size_t attempts;
        std::chrono::seconds waited;
        platform::net::URLError::Code error;
    };
    Fault silent;
    silent.holdAnswer = true;
    Fault stopsAfterTheHead;
    stopsAfterTheHead.holdAfterBytes = 1;
    Fault dropsTheConnection;
    dropsTheConnection.cutAfterBytes = 1;
    // A silent hub is given up on after two attempts and a single 1 s back-off; a hub that answers
    // and then stalls or drops gets all four attempts with 1 + 2 + 4 = 7 s of back-off.
    const Case cases[] = {
        {"accepts and never answers", silent, 2, 1s, platform::net::URLError::Code::timedOut},
        {"answers, then falls silent", stopsAfterTheHead, 4, 7s, platform::net::URLError::Code::timedOut},
        {"answers, then drops the connection", dropsTheConnection, 4, 7s,
         platform::net::URLError::Code::networkConnectionLost},
    };
    // The answer timeout is a real-time wait, shortened to 0.3 s here, while back-off waits run on
    // the manual clock and are counted in seconds.
    const double saved = HFClient::answerTimeout();
    HFClient::setAnswerTimeout(0.3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A hub of its own: a held answer stays held until the hub lets every one pass.
        FakeModelHub hub;
        ModelRegistry::setBaseURL(hub.baseURL());
        hub.addFile(repo, "a.bin", "a");
        const std::string tree = FakeModelHub::treePath(repo, "main");
        Fault fault = c.fault;
        fault.times = -1;
        hub.addFault(tree, fault);
        platform::concurrency::ManualClock clock;
        std::exception_ptr error;
        std::atomic<bool> done = false;
        std::thread lister = listingThread(clock, error, done);
        // Every back-off wait passes, a second at a time, until the lister ends.
        std::chrono::seconds waited{0};
        // Whenever a back-off timer is pending the clock moves one second and the total is
        // counted; otherwise the loop polls until the lister finishes.
        while (!done) {
            if (clock.pendingTimerCount() > 0) {
                clock.advance(std::chrono::seconds(1));
                ++waited;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        lister.join();
        // Held answers are released only after the lister has finished, so every attempt meets the
        // fault.
        hub.releaseHeldBodies();
        EXPECT_EQ(hub.requestCount(tree), c.attempts);
        EXPECT_EQ(waited, c.waited);
        try {
            std::rethrow_exception(error);
        } catch (const platform::net::URLError& transport) {
            EXPECT_EQ(transport.urlCode(), c.error);
        } catch (const std::exception& other) {
            ADD_FAILURE() << other.what();
        }
    }
    // The timeout and base URL are restored, and the give-up message must have been logged by the
    // silent case.
    HFClient::setAnswerTimeout(saved);
    ModelRegistry::setBaseURL(hub_.baseURL());
    EXPECT_TRUE(sink_.logged("No answer to listTree(" + FakeModelHub::treePath(repo, "main") +
                             ") in 2 attempts; giving up."));
}

TEST_F(HFTreeListerTest, BodiesThatAreNotAListing) {
    hub_.addRepository(repo);
    const std::string tree = FakeModelHub::treePath(repo, "main");

    Fault html;
    html.status = 404;
    html.body = "<!DOCTYPE html><html><body>Not found</body></html>";
    hub_.addFault(tree, html);
    // An HTML 404 page becomes htmlErrorResponse, and the error has an empty path.
    auto error = downloadError([&] { list(); });
    EXPECT_EQ(error.kind(), DownloadError::Kind::htmlErrorResponse);
    EXPECT_EQ(error.path(), "");

    Fault unauthorized = testing::jsonBody(R"({"error":"Invalid credentials"})", 401);
    unauthorized.times = 1;
    hub_.addFault(tree, unauthorized);
    // A JSON 401, a missing repository, and an array with a non-object element all count as
    // invalid responses.
    EXPECT_EQ(downloadError([&] { list(); }).kind(), DownloadError::Kind::invalidResponse);

    EXPECT_EQ(downloadError([&] {
                  HFTreeLister::listTree(
                      "owner/missing", "main", "", [](const std::string&, bool) { return true; },
                      HFTreeLister::fetch(HFClient::session()));
              }).kind(),
              DownloadError::Kind::invalidResponse);

    Fault mixed = testing::jsonBody(R"([{"type":"file","path":"a"}, 3])");
    mixed.times = 1;
    hub_.addFault(tree, mixed);
    EXPECT_EQ(downloadError([&] { list(); }).kind(), DownloadError::Kind::invalidResponse);

    Fault broken = testing::jsonBody(R"([{"type":"file",)");
    broken.times = 1;
    hub_.addFault(tree, broken);
    // Truncated JSON surfaces as nlohmann's own parse error, not as a DownloadError.
    EXPECT_THROW(list(), nlohmann::json::parse_error);
}

TEST_F(HFTreeListerTest, OfflineModeRefusesBeforeSending) {
    hub_.addFile(repo, "a.bin", "a");
    HFClient::setOfflineMode(true);
    const auto error = downloadError([&] { list(); });
    // Offline mode refuses before any request is sent, and the error names the listing operation
    // and its tree path.
    EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    EXPECT_EQ(error.operation(), "listTree(/api/models/owner/model/tree/main)");
    EXPECT_EQ(hub_.requestCount(), 0u);
}

TEST_F(HFTreeListerTest, CancelledTokenSendsNothing) {
    hub_.addFile(repo, "a.bin", "a");
    platform::concurrency::CancellationSource source;
    // A token cancelled beforehand makes the listing fail with a cancelled URLError before any
    // request goes out.
    source.cancel();
    try {
        list("", nullptr, source.token());
        FAIL() << "no error";
    } catch (const platform::net::URLError& error) {
        EXPECT_EQ(error.urlCode(), platform::net::URLError::Code::cancelled);
    }
    EXPECT_EQ(hub_.requestCount(), 0u);
}

TEST_F(HFTreeListerTest, TokenGoesToTheHubOnly) {
    hub_.addFile(repo, "a.bin", "a");
    {
        const auto files = list();
        EXPECT_EQ(hub_.requests().front().header("Authorization"), std::nullopt);
    }
    // The third variable alone is enough to supply the bearer token.
    ScopedEnvironmentValue token("HUGGINGFACEHUB_API_TOKEN", "xyz");
    list();
    EXPECT_EQ(hub_.requests().back().header("Authorization"), "Bearer xyz");

    // A next page on another server is fetched without the token.
    FakeModelHub other;
    other.addFile(repo, "b.bin", "b");
    Fault pointAway;
    pointAway.headers = {
        {"Link", "<" + other.baseURL() + FakeModelHub::treePath(repo, "main") + ">; rel=\"next\""}};
    hub_.addFault(FakeModelHub::treePath(repo, "main"), pointAway);
    hub_.clearRequests();
    // A Link to another server's page is followed and its files are appended, but that request
    // carries no token.
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(hub_.requests().front().header("Authorization"), "Bearer xyz");
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_EQ(other.requests().front().header("Authorization"), std::nullopt);

    // So is a page the hub redirects to another server.
    Fault redirect;
    redirect.redirectTo = other.baseURL() + FakeModelHub::treePath(repo, "main");
    hub_.addFault(FakeModelHub::treePath(repo, "main"), redirect);
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"b.bin"}));
    // The other server's second request comes from the redirect, and it also carries no token.
    ASSERT_EQ(other.requestCount(), 2u);
    EXPECT_EQ(other.requests().back().header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace tessaphone
