/*
 * These tests drive FileDownloader::download against the fake hub. They cover resuming a partial
 * file with Range plus an If-Range validator read from a sidecar file, checking that a 206 really
 * continues the partial file, retrying with back-off and Retry-After, the stall watchdog, refusing
 * bad artifacts, and refusals that send nothing. The fixture builds on testing::HubTest, whose
 * hub_, directory_, context_, clock_ and helpers (read, write, fileRequests, logged) the tests
 * use. SetUp serves a 300,000-byte model.bin and points the partial file into the test directory.
 * A finished download is returned as that same partial path. Faults and files are re-registered
 * per case, and loops clean up the partial file and sidecar at the end of each case.
 */
#include <gtest/gtest.h>

#include "platform/concurrency/SerialQueue.hpp"
#include "platform/net/URLError.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/FileDownloader.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

// Repo id under which every file in these tests is registered.
constexpr const char* repo = "owner/model";

std::string content(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>('a' + i * 7 % 26));
    return bytes;
}

class FileDownloaderTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub_.addFile(repo, "model.bin", body_);
        // The partial file sits next to its sidecar, which validatorSidecar derives from this
        // path.
        partial_ = directory_ / "model.bin.partial";
    }

    platform::net::HTTPRequest request(const std::string& file = "model.bin") const {
        return platform::net::HTTPRequest(
            *platform::net::URL::parse(hub_.baseURL() + FakeModelHub::resolvePath(repo, "main", file)));
    }

    // expectedSize -2 is a marker for "the body's real size", which leaves -1 and 0 free for tests
    // that want to pass an unknown size.
    fs::path download(int64_t attempts = 4, std::optional<RemoteFile::ContentID> expected = std::nullopt,
                      int64_t expectedSize = -2, DownloadConfig config = {}) {
        return FileDownloader::download(
            request(), "model.bin", expectedSize == -2 ? static_cast<int64_t>(body_.size()) : expectedSize,
            partial_, recordProgress(), attempts, 1.0, config, std::nullopt, expected, context_);
    }

    /// `download()` on a thread of its own, for tests that hold the hub and move the watchdog's clock;
    /// its file or its error lands in `finished` or `failure` once the thread is joined.
    std::thread downloadInBackground(std::optional<fs::path>& finished, std::exception_ptr& failure) {
        return std::thread([this, &finished, &failure] {
            try {
                finished = download();
            } catch (...) {
                failure = std::current_exception();
            }
        });
    }

    // Guarded by a mutex because the callback runs on the download's thread while watchdog tests
    // read progress_ from the test thread.
    ByteProgressCallback recordProgress() {
        return [this](int64_t written, int64_t total) {
            std::lock_guard guard(progressMutex_);
            progress_.emplace_back(written, total);
        };
    }

    // Runs body and returns the DownloadError it throws, via testing::errorOf.
    static DownloadError downloadError(const std::function<void()>& body) {
        return testing::errorOf(body, DownloadError::invalidResponse());
    }

    const std::string body_ = content(300'000);
    // The quoted SHA-256 of the body, equal to the ETag the hub sends by default, so it serves as
    // a matching If-Range validator.
    const std::string etag_ = "\"" + FakeModelHub::sha256Hex(content(300'000)) + "\"";
    fs::path partial_;
    std::mutex progressMutex_;
    std::vector<std::pair<int64_t, int64_t>> progress_;
};

TEST_F(FileDownloaderTest, ResumesAfterACutConnectionWithRangeAndValidator) {
    Fault cut;
    // Cuts the first transfer a third of the way through; the fault applies only once here,
    // because the second request completes.
    cut.cutAfterBytes = 100'000;
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "model.bin"), cut);

    const fs::path finished = download();

    // A successful download returns the partial path itself, and the sidecar is gone once the file
    // is complete.
    EXPECT_EQ(finished, partial_);
    EXPECT_EQ(read(finished), body_);
    EXPECT_FALSE(fs::exists(FileDownloader::validatorSidecar(partial_)));
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Range"));
    const auto range = requests[1].header("Range");
    ASSERT_TRUE(range);
    // substr(6) skips "bytes=". The offset may be below 100,000, because the downloader can keep
    // fewer bytes than the hub sent before the cut.
    const int64_t offset = std::stoll(range->substr(6));
    EXPECT_GE(offset, 1);
    EXPECT_LE(offset, 100'000);
    EXPECT_EQ(*range, "bytes=" + std::to_string(offset) + "-");
    EXPECT_EQ(requests[1].header("If-Range"), etag_);
    EXPECT_TRUE(logged("Resuming model.bin from byte " + std::to_string(offset) + " (attempt 2)"));
    // The second attempt counts on from the bytes already on disk, towards the whole size.
    const auto resumed =
        std::find_if(progress_.begin(), progress_.end(), [&](const auto& p) { return p.first > offset; });
    ASSERT_NE(resumed, progress_.end());
    EXPECT_EQ(resumed->second, static_cast<int64_t>(body_.size()));
}

TEST_F(FileDownloaderTest, ResumeDecisionFollowsThePartialFileAndItsSidecar) {
    struct Case {
        const char* name;
        std::optional<std::string> partial;
        std::optional<std::string> sidecar;
        std::optional<std::string> expectedRange;  // nothing: no Range header
        std::size_t expectedRequests;
    };
    const std::string head = body_.substr(0, 1000);
    // The cases: an empty partial file or a missing or blank sidecar gives a fresh start with no
    // Range; a sidecar with a trailing newline still resumes at 1000; a complete partial file that
    // matches the digest needs no request at all; a full-size partial file with wrong bytes is
    // fetched again whole.
    const Case cases[] = {
        {"empty partial with sidecar", "", etag_, std::nullopt, 1},
        {"partial with tag and line break", head, etag_ + "\n", "bytes=1000-", 1},
        {"partial without sidecar", head, std::nullopt, std::nullopt, 1},
        {"partial with blank sidecar", head, " \n", std::nullopt, 1},
        {"complete partial", body_, etag_, std::nullopt, 0},
        {"full-size partial with other bytes", std::string(body_.size(), '<'), etag_, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub_.clearRequests();
        // A case writes only the files it names; the end of the loop body removes both again for
        // the next case.
        if (c.partial) write(partial_, *c.partial);
        if (c.sidecar) write(FileDownloader::validatorSidecar(partial_), *c.sidecar);
        const auto expected = RemoteFile::ContentID::lfsSHA256(FakeModelHub::sha256Hex(body_));
        // One attempt, with the listed SHA-256, and every case must end with the real body.
        EXPECT_EQ(read(download(1, expected)), body_);
        const auto requests = fileRequests();
        ASSERT_EQ(requests.size(), c.expectedRequests);
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].header("Range"), c.expectedRange);
            if (c.expectedRange) {
                EXPECT_EQ(requests[0].header("If-Range"), etag_);
            }
        }
        fs::remove(partial_);
        fs::remove(FileDownloader::validatorSidecar(partial_));
    }
}

// The sidecar stores a strong ETag when there is one; a weak ETag is passed over in favour of
// Last-Modified; with neither, no sidecar is written.
TEST_F(FileDownloaderTest, SidecarHoldsTheStrongTagElseLastModifiedElseNothing) {
    struct Case {
        FakeModelHub::FileOptions options;
        std::optional<std::string> sidecar;
    };
    FakeModelHub::FileOptions weak;
    weak.etag = "W/\"weak\"";
    weak.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    FakeModelHub::FileOptions none;
    none.omitETag = true;
    none.omitLastModified = true;
    FakeModelHub::FileOptions strong;
    strong.etag = "\"strong\"";
    const Case cases[] = {
        {strong, "\"strong\""}, {weak, "Wed, 21 Oct 2015 07:28:00 GMT"}, {none, std::nullopt}};
    for (const Case& c : cases) {
        // Re-adding model.bin replaces the file and its options. The cut after 5000 bytes with a
        // single attempt makes download throw, leaving the partial file and any sidecar behind for
        // inspection.
        hub_.addFile(repo, "model.bin", body_, c.options);
        Fault cut;
        cut.cutAfterBytes = 5000;
        hub_.addFault(FakeModelHub::resolvePath(repo, "main", "model.bin"), cut);
        EXPECT_ANY_THROW(download(1));
        const fs::path sidecar = FileDownloader::validatorSidecar(partial_);
        EXPECT_EQ(fs::exists(sidecar) ? std::optional(read(sidecar)) : std::nullopt, c.sidecar);
        fs::remove(partial_);
        fs::remove(sidecar);
    }
}

TEST_F(FileDownloaderTest, AServerIgnoringTheRangeRewritesThePartialFileFromZero) {
    FakeModelHub::FileOptions options;
    options.ignoreRange = true;
    hub_.addFile(repo, "model.bin", body_, options);
    // 1000 stale bytes plus a sidecar make the downloader ask for "bytes=1000-", but the hub
    // answers 200 with the whole file.
    write(partial_, std::string(1000, 'x'));
    write(FileDownloader::validatorSidecar(partial_), etag_);

    EXPECT_EQ(read(download(1)), body_);
    EXPECT_EQ(fileRequests().at(0).header("Range"), "bytes=1000-");
    ASSERT_FALSE(progress_.empty());
    // Counted from 0, not from the 1000 bytes that were on disk.
    EXPECT_EQ(progress_.front().second, static_cast<int64_t>(body_.size()));
    EXPECT_EQ(progress_.back().first, static_cast<int64_t>(body_.size()));
}

TEST_F(FileDownloaderTest, UnknownTotalInContentRangeCountsFromTheResumeOffset) {
    FakeModelHub::FileOptions options;
    options.unknownTotalInContentRange = true;
    hub_.addFile(repo, "model.bin", body_, options);
    // With total "*" the downloader must derive the total itself: resume offset 1000 plus the
    // 299,000 bytes of the answer gives 300,000.
    write(partial_, body_.substr(0, 1000));
    write(FileDownloader::validatorSidecar(partial_), etag_);
    EXPECT_EQ(read(download(1)), body_);
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back().second, static_cast<int64_t>(body_.size()));
}

TEST_F(FileDownloaderTest, APartialAnswerMustContinueThePartialFileElseTheFileStartsOver) {
    struct Case {
        const char* name;
        int64_t startShift;                 // where the 206 really starts, relative to the byte asked for
        std::optional<int64_t> namedTotal;  // the total its Content-Range names instead of the real one
        int64_t listedSize;                 // what the caller knows (< 1: nothing)
        bool accepted;
    };
    const int64_t size = static_cast<int64_t>(body_.size());
    // A 206 is accepted only if it starts at the byte asked for and names no total that
    // contradicts a known size. With the size unknown (listedSize 0), a foreign total has nothing
    // to contradict, but a shifted start is still refused.
    const Case cases[] = {
        {"starts at the byte asked for", 0, std::nullopt, size, true},
        {"starts at the byte asked for, size unknown", 0, std::nullopt, 0, true},
        {"starts earlier", -400, std::nullopt, size, false},
        {"starts later", 400, std::nullopt, size, false},
        {"starts earlier, size unknown", -400, std::nullopt, 0, false},
        {"names another total", 0, size + 10, size, false},
        {"names another total, size unknown", 0, size + 10, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelHub::FileOptions options;
        // A non-zero startShift makes the hub's 206 begin 400 bytes before or after offset 1000.
        options.rangeStartShift = c.startShift;
        options.totalInContentRange = c.namedTotal;
        hub_.addFile(repo, "model.bin", body_, options);
        hub_.clearRequests();
        write(partial_, body_.substr(0, 1000));
        write(FileDownloader::validatorSidecar(partial_), etag_);

        // No digest: only the range check stands between a shifted answer and a corrupt file.
        EXPECT_EQ(read(download(1, std::nullopt, c.listedSize)), body_);
        const auto requests = fileRequests();
        // A refused answer costs a second request within the same single attempt: the partial file
        // is discarded and the file is fetched from byte 0.
        ASSERT_EQ(requests.size(), c.accepted ? 1u : 2u);
        EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
        if (!c.accepted) {
            // The same attempt fetched the whole file again.
            EXPECT_FALSE(requests[1].header("Range"));
            EXPECT_TRUE(logged("Discarding the partial download of model.bin"));
        }
        // The sidecar is not removed here; every case rewrites it at the top of the loop.
        fs::remove(partial_);
    }
}

TEST_F(FileDownloaderTest, WithoutAListedDigestAHubTagNamingTheSha256ChecksTheResumedFile) {
    // The partial answer names the bytes asked for but carries the file's first half again. Without a
    // listed digest, only a validator that names the content's SHA-256 can tell.
    const std::string digest = "\"" + FakeModelHub::sha256Hex(body_) + "\"";
    struct Case {
        const char* name;
        std::optional<std::string> etag;        // nothing: the hub's default, the quoted SHA-256
        std::optional<std::string> linkedEtag;  // "X-Linked-Etag"
        bool checked;
    };
    // rangeBodyFromStart makes the 206 carry bytes from 0 while labelled as starting at the half,
    // so the resumed file would hold the first half twice. Only a tag shaped like a SHA-256 (64
    // hex digits, in ETag or X-Linked-Etag) lets the downloader check it; an opaque tag or a
    // 40-digit git SHA-1 cannot.
    const Case cases[] = {
        {"strong ETag of 64 hex digits", std::nullopt, std::nullopt, true},
        {"X-Linked-Etag of 64 hex digits", "\"v1-abc\"", digest, true},
        {"other ETag: a resume validator only", "\"v1-abc\"", std::nullopt, false},
        {"40 hex digits are no SHA-256", "\"" + FakeModelHub::gitBlobSHA1Hex(body_) + "\"", std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelHub::FileOptions options;
        options.omitDigests = true;
        options.rangeBodyFromStart = true;
        options.etag = c.etag;
        options.linkedEtag = c.linkedEtag;
        hub_.addFile(repo, "model.bin", body_, options);
        hub_.clearRequests();
        const std::size_t half = body_.size() / 2;
        write(partial_, body_.substr(0, half));
        // The sidecar holds the same tag the hub sends, so the If-Range matches and the hub serves
        // the range.
        write(FileDownloader::validatorSidecar(partial_), c.etag.value_or(etag_));

        // Two attempts, so a detected mismatch leaves room for a clean refetch. In the unchecked
        // cases the result is corrupt, and only the request count is asserted.
        const std::string finished = read(download(2, std::nullopt));
        const auto requests = fileRequests();
        EXPECT_EQ(requests.at(0).header("Range"), "bytes=" + std::to_string(half) + "-");
        if (c.checked) {
            // The corrupt file was discarded and the next attempt fetched it whole from byte 0.
            EXPECT_EQ(finished, body_);
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_FALSE(requests[1].header("Range"));
            EXPECT_TRUE(logged("SHA-256 mismatch (expected " + FakeModelHub::sha256Hex(body_)));
        } else {
            EXPECT_EQ(requests.size(), 1u);
        }
        fs::remove(partial_);
        fs::remove(FileDownloader::validatorSidecar(partial_));
    }
    // An intact resume under the hub's tag passes its check with one request.
    hub_.addFile(repo, "model.bin", body_);
    hub_.clearRequests();
    write(partial_, body_.substr(0, 1000));
    write(FileDownloader::validatorSidecar(partial_), etag_);
    EXPECT_EQ(read(download(1, std::nullopt)), body_);
    EXPECT_EQ(fileRequests().size(), 1u);
}

TEST_F(FileDownloaderTest, APartialAnswerOfAnotherVersionIsNotSplicedOn) {
    // No digest anywhere and opaque validators: the first transfer is cut half way, then the hub holds
    // another version and answers the resume with a range of it whatever the "If-Range" says.
    const std::string first = content(200'000);
    // Dropping the first byte shifts the 7-step letter cycle by one, so every byte differs from
    // first by 7 places mod 26.
    const std::string second = content(200'001).substr(1);  // differs from `first` in every byte
    struct Case {
        const char* name;
        std::optional<std::string> etags[2];         // nothing: no ETag at all
        std::optional<std::string> lastModified[2];  // nothing: no Last-Modified at all
        bool changed;
    };
    const std::string monday = "Mon, 01 Jan 2024 00:00:00 GMT";
    const std::string tuesday = "Tue, 02 Jan 2024 00:00:00 GMT";
    // A changed strong ETag, a changed date with no ETag, or a strong tag turned weak marks
    // another version. A date change under an unchanged ETag does not, because the ETag decides
    // when present.
    const Case cases[] = {
        {"another ETag", {"\"v1\"", "\"v2\""}, {monday, monday}, true},
        {"another Last-Modified, no ETag", {std::nullopt, std::nullopt}, {monday, tuesday}, true},
        {"a weak ETag only", {"\"v1\"", "W/\"v1\""}, {std::nullopt, std::nullopt}, true},
        {"the same version", {"\"v1\"", "\"v1\""}, {monday, tuesday}, false},
        {"the same version by date", {std::nullopt, std::nullopt}, {monday, monday}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Version 0 always serves first; version 1 serves second only when the case says the file
        // changed, otherwise first again under version 1's headers.
        const auto serve = [&](int version) {
            FakeModelHub::FileOptions options;
            options.omitDigests = true;
            options.ignoreIfRange = true;
            options.etag = c.etags[version];
            // An absent tag or date sets the omit flag, so the hub sends no such header instead of
            // a default one.
            options.omitETag = !c.etags[version];
            options.lastModified = c.lastModified[version];
            options.omitLastModified = !c.lastModified[version];
            hub_.addFile(repo, "model.bin", version == 0 || !c.changed ? first : second, options);
        };
        serve(0);
        Fault cut;
        cut.cutAfterBytes = 100'000;
        hub_.addFault(FakeModelHub::resolvePath(repo, "main", "model.bin"), cut);
        // One attempt, cut at 100,000 of 200,000 bytes, so download throws and leaves a partial
        // file whose size becomes the resume offset.
        EXPECT_ANY_THROW(download(1, std::nullopt, 200'000));
        const auto kept = fs::file_size(partial_);
        ASSERT_GT(kept, 0u);

        serve(1);
        hub_.clearRequests();
        EXPECT_EQ(read(download(1, std::nullopt, 200'000)), c.changed ? second : first);
        const auto requests = fileRequests();
        ASSERT_EQ(requests.size(), c.changed ? 2u : 1u);
        EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
        // The If-Range carries the first version's ETag when it had one, else its Last-Modified;
        // every case has at least one of the two.
        EXPECT_EQ(requests[0].header("If-Range"), c.etags[0] ? *c.etags[0] : *c.lastModified[0]);
        if (c.changed) {
            // The same attempt fetched the new version whole.
            EXPECT_FALSE(requests[1].header("Range"));
            EXPECT_TRUE(logged("got a partial answer of another version"));
        }
        fs::remove(partial_);
        fs::remove(FileDownloader::validatorSidecar(partial_));
    }
}

TEST_F(FileDownloaderTest, APartialAnswerIsWrittenAtTheOffsetAskedForNotAtTheFilesEnd) {
    // The file holds more than the offset asked for (say, bytes another writer appended): the answer
    // replaces everything from the offset on.
    write(partial_, body_.substr(0, 1000) + std::string(5000, '#'));
    platform::net::HTTPRequest ranged = request();
    ranged.headers.set("Range", "bytes=1000-");
    platform::net::HTTPSession session(platform::net::HTTPSessionConfiguration::defaultConfiguration());
    // streamDownload is called directly with the offset 1000 and the full size, bypassing the
    // retry loop in download().
    const auto response =
        FileDownloader::streamDownload(session, ranged, partial_, 1000, static_cast<int64_t>(body_.size()),
                                       "model.bin", 0, 0, {}, {}, context_);
    EXPECT_EQ(response.statusCode, 206);
    EXPECT_EQ(read(partial_), body_);
}

TEST_F(FileDownloaderTest, RateLimitWaitsForTheServersRetryAfter) {
    Fault limited;
    limited.status = 503;
    limited.retryAfter = "10";
    limited.body = "busy";
    limited.contentType = "text/plain";
    // Two faults queue up in order: a 503 with Retry-After 10, then a 429 without one; the third
    // request gets the file.
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "model.bin"), limited);
    Fault plain = limited;
    plain.retryAfter.reset();
    plain.status = 429;
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "model.bin"), plain);

    EXPECT_EQ(read(download()), body_);
    // Attempt 1: max(1 s back-off, 10 s hint); attempt 2: the back-off alone (2 s).
    EXPECT_EQ(clock_.waits(), (std::vector<double>{10.0, 2.0}));
    EXPECT_TRUE(logged("Retrying in 10.0s (server Retry-After)."));
}

TEST_F(FileDownloaderTest, StallWatchdogCancelsAndTheNextAttemptResumes) {
    platform::concurrency::ManualClock watchdogClock;
    // The watchdog runs on a serial queue driven by a manual clock, so the test decides when its
    // 120 s window has passed.
    platform::concurrency::SerialQueue queue(stallWatchdogQueueLabel, watchdogClock);
    context_.watchdogQueue = &queue;
    Fault held;
    held.holdAfterBytes = 2000;
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "model.bin"), held);

    std::optional<fs::path> finished;
    std::exception_ptr failure;
    std::thread worker = downloadInBackground(finished, failure);
    hub_.waitForHeldBodies(1);
    // Wait until the 2000 bytes reached the file, then let one window pass with nothing new.
    const auto written = [&] {
        std::lock_guard guard(progressMutex_);
        return progress_.empty() ? int64_t{0} : progress_.back().first;
    };
    // Real-time limit on the busy wait below, so a broken transfer fails the expectation instead
    // of hanging the suite.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a guard against a hang
    while (written() < 2000 && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(written(), 2000) << "the bytes sent before the hold did not reach the file";
    // With 2000 bytes and nothing more in 120 s, below the 1 MiB the log line names, the watchdog
    // cancels attempt 1, and attempt 2 resumes at byte 2000.
    watchdogClock.advance(std::chrono::seconds(120));
    // The join comes before the release: the resumed request is not held, so the worker finishes
    // on its own; the release then frees the first, still-held answer.
    worker.join();
    hub_.releaseHeldBodies();

    ASSERT_FALSE(failure) << describe(failure);
    EXPECT_EQ(read(*finished), body_);
    EXPECT_TRUE(logged("Download of model.bin stalled (<1048576 bytes in 120s); cancelling for retry."));
    EXPECT_TRUE(logged("Download attempt 1 for model.bin failed: Download of model.bin stalled"));
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=2000-");
}

TEST_F(FileDownloaderTest, AFirstRequestThatIsNeverAnsweredIsGivenUpOnAndTriedAgain) {
    // The server accepts the file's first request and sends nothing, not even its status line.
    Fault silent;
    // holdAnswer holds the request before any status line is sent; waitForHeldBodies also counts
    // such a held answer.
    silent.holdAnswer = true;
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "model.bin"), silent);

    // The stall watchdog covers the wait for the answer as it covers a transfer under way.
    {
        platform::concurrency::ManualClock watchdogClock;
        platform::concurrency::SerialQueue queue(stallWatchdogQueueLabel, watchdogClock);
        context_.watchdogQueue = &queue;
        std::optional<fs::path> finished;
        std::exception_ptr failure;
        std::thread worker = downloadInBackground(finished, failure);
        hub_.waitForHeldBodies(1);
        watchdogClock.advance(std::chrono::seconds(120));
        worker.join();
        // The pointer is cleared before the queue goes out of scope at the end of this block, so
        // the second download sees no watchdog.
        context_.watchdogQueue = nullptr;
        ASSERT_FALSE(failure) << describe(failure);
        EXPECT_EQ(read(*finished), body_);
        EXPECT_TRUE(logged("Download attempt 1 for model.bin failed: Download of model.bin stalled"));
    }

    // So does the hub's answer time-out, for a request made as the hub's requests are.
    fs::remove(partial_);
    hub_.clearRequests();
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "model.bin"), silent);
    const double saved = HFClient::answerTimeout();
    // The answer time-out is a process-wide setting; it is restored right after building the
    // request, which keeps its 0.3 s as timeoutInterval.
    HFClient::setAnswerTimeout(0.3);
    const auto hubRequest = HFClient::authorizedRequest(request().url, 1800);
    HFClient::setAnswerTimeout(saved);
    EXPECT_EQ(hubRequest.timeoutInterval, 0.3);
    // Four attempts and no progress callback: the held first request times out after 0.3 s and the
    // second is answered, since the fault applied once.
    const fs::path finished =
        FileDownloader::download(hubRequest, "model.bin", static_cast<int64_t>(body_.size()), partial_, {}, 4,
                                 1.0, {}, std::nullopt, std::nullopt, context_);
    EXPECT_EQ(read(finished), body_);
    EXPECT_EQ(fileRequests().size(), 2u) << "the silent request, then the answered one";
}

TEST_F(FileDownloaderTest, BadArtifactsAreRefusedAndTheirPartialFileDeleted) {
    struct Case {
        const char* name;
        std::string body;
        std::string contentType;
        std::optional<RemoteFile::ContentID> expected;
        int64_t expectedSize;
        std::string reason;
    };
    const std::string page = "<!DOCTYPE html><html>rate limited</html>";
    // The cases: an HTML content type, with the reason showing it lower-cased; HTML markup after
    // leading spaces in an octet-stream body; a size that differs from the expected one; and
    // SHA-256 and git-blob SHA-1 digests of "abd" against the body "abc".
    const Case cases[] = {
        {"html type", page, "Text/HTML; Charset=UTF-8", std::nullopt, -1,
         "server returned Content-Type: text/html; charset=utf-8"},
        {"html body", "  " + page, "application/octet-stream", std::nullopt, -1,
         "response body begins with HTML markup"},
        {"size", "abc", "application/octet-stream", std::nullopt, 5,
         "size mismatch (expected 5 bytes, got 3)"},
        {"sha256", "abc", "application/octet-stream",
         RemoteFile::ContentID::lfsSHA256(FakeModelHub::sha256Hex("abd")), 3,
         "SHA-256 mismatch (expected " + FakeModelHub::sha256Hex("abd") + ", got " +
             FakeModelHub::sha256Hex("abc") + ")"},
        {"git blob", "abc", "application/octet-stream",
         RemoteFile::ContentID::gitBlobSHA1(FakeModelHub::gitBlobSHA1Hex("abd")), 3,
         "git blob SHA-1 mismatch (expected " + FakeModelHub::gitBlobSHA1Hex("abd") + ", got " +
             FakeModelHub::gitBlobSHA1Hex("abc") + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelHub::FileOptions options;
        options.contentType = c.contentType;
        hub_.addFile(repo, "model.bin", c.body, options);
        const auto error = downloadError([&] { download(1, c.expected, c.expectedSize); });
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidArtifact);
        EXPECT_EQ(error.reason(), c.reason);
        // A refused artifact never leaves its partial file behind.
        EXPECT_FALSE(fs::exists(partial_));
    }
    // A well-formed, matching digest (upper case from the listing) passes.
    hub_.addFile(repo, "model.bin", "abc");
    // Upper-case hex from a listing still matches, so the digest comparison ignores case.
    std::string upper = FakeModelHub::gitBlobSHA1Hex("abc");
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(read(download(1, RemoteFile::ContentID::gitBlobSHA1(upper), 3)), "abc");
}

TEST_F(FileDownloaderTest, ABodyLongerThanTheFileStopsAtItsSize) {
    // The hub sends ten times the listed size, with that length or without any (chunked): nothing past
    // the listed size is written, the attempt fails as a size mismatch at once and leaves nothing.
    const int64_t listed = 200'000;
    // The hub serves ten times the listed 200,000 bytes; the loop runs once with Content-Length
    // and once chunked without it.
    hub_.addFile(repo, "model.bin", content(10 * listed));
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
        // Faults, requests and progress are reset each round, so the chunked fault does not leak
        // into later state.
        hub_.clearFaults();
        hub_.clearRequests();
        progress_.clear();
        if (chunked) {
            Fault noLength;
            noLength.chunked = true;
            hub_.addFault(FakeModelHub::resolvePath(repo, "main", "model.bin"), noLength);
        }
        const auto error = downloadError([&] { download(1, std::nullopt, listed); });
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidArtifact);
        EXPECT_EQ(error.reason(), "size mismatch (expected 200000 bytes, got more)");
        ASSERT_FALSE(progress_.empty());
        // No progress report may pass the listed size, so nothing beyond it was written.
        EXPECT_LE(std::max_element(progress_.begin(), progress_.end())->first, listed);
        EXPECT_FALSE(fs::exists(partial_));
        EXPECT_FALSE(fs::exists(FileDownloader::validatorSidecar(partial_)));
        EXPECT_EQ(fileRequests().size(), 1u);
    }
}

TEST_F(FileDownloaderTest, ARejectedRangeClearsThePartialFileAndTheNextAttemptStartsOver) {
    // The partial file is five bytes longer than the file, so "bytes=300005-" lies past its end
    // and the hub answers 416.
    write(partial_, body_ + "extra");
    write(FileDownloader::validatorSidecar(partial_), etag_);
    // An expected size of 0 means unknown, so the oversized partial file cannot be spotted before
    // asking. Attempt 1 takes the 416 and clears the partial file; attempt 2 starts over with no
    // Range.
    EXPECT_EQ(read(download(2, std::nullopt, 0)), body_);
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].header("Range"));
    EXPECT_FALSE(requests[1].header("Range"));
    EXPECT_TRUE(logged("server rejected resume range (416)"));
}

TEST_F(FileDownloaderTest, RefusalsThatSendNothing) {
    // Offline mode is process-wide, so it is switched off again before the next check.
    HFClient::setOfflineMode(true);
    const auto offline = downloadError([&] { download(); });
    EXPECT_EQ(offline.kind(), DownloadError::Kind::networkDisabled);
    EXPECT_EQ(offline.operation(), "download(model.bin)");
    HFClient::setOfflineMode(false);

    platform::concurrency::CancellationSource source;
    // A token cancelled in advance makes download throw CancellationError; with offline mode as
    // well, no request reaches the hub, so requestCount stays 0.
    source.cancel();
    context_.token = source.token();
    EXPECT_THROW(download(), platform::CancellationError);
    EXPECT_EQ(hub_.requestCount(), 0u);
}

TEST_F(FileDownloaderTest, ClientErrorsAreNotRetried) {
    // A 404 with a JSON body is a client error: download fails as downloadFailed wrapping the HTTP
    // DomainError, after one request despite the four attempts allowed.
    auto missing = testing::jsonBody("{}", 404);
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "model.bin"), missing);
    const auto error = downloadError([&] { download(); });
    EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
    try {
        std::rethrow_exception(error.underlying());
    } catch (const platform::net::DomainError& underlying) {
        EXPECT_EQ(underlying.domain(), "HTTP");
        EXPECT_EQ(underlying.code(), 404);
    }
    EXPECT_EQ(fileRequests().size(), 1u);
}

}  // namespace
}  // namespace tessaphone
