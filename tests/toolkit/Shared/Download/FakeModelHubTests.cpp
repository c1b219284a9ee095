/*
 * These tests pin down the answers the fake hub gives over real HTTP: whole files with their
 * validators, open-ended ranges gated by If-Range, per-file options that bend those answers, and
 * scripted faults that change the status, drop the length, cut the body or hold it. Every test
 * builds its request through the fixture, which resolves the repo path at revision "main" against
 * the hub's base URL and sends it through a real HTTPSession. SetUp registers the ten-byte
 * file.bin before each test, so every test can use it. The hub also records each request it
 * receives, and the tests read those back.
 */
#include <gtest/gtest.h>
#include <thread>

#include "platform/net/HTTPSession.hpp"
#include "platform/net/URLError.hpp"
#include "tests/support/FakeModelHub.hpp"

// The fake hub's file protocol, which the download tests rely on.
namespace tessaphone {
namespace {

using platform::net::HTTPRequest;
using platform::net::HTTPSession;
using platform::net::URL;
using platform::net::URLError;
using testing::FakeModelHub;

// Repo id under which every file in these tests is registered.
constexpr const char* repo = "owner/model";

class FakeModelHubTest : public ::testing::Test {
protected:
    // Ten bytes whose characters are their own offsets, so a range is easy to read off: the bytes
    // from offset 4 are "456789".
    void SetUp() override { hub_.addFile(repo, "file.bin", "0123456789"); }

    // Defaults to the file SetUp registers; the path goes through resolvePath, the same function
    // faults are keyed by.
    HTTPRequest get(const std::string& file = "file.bin") {
        return HTTPRequest(*URL::parse(hub_.baseURL() + FakeModelHub::resolvePath(repo, "main", file)));
    }

    // Builds an open-ended range "bytes=N-" on file.bin; If-Range is set only when a validator is
    // given, so passing nullopt sends a bare Range.
    HTTPRequest ranged(int64_t from, const std::optional<std::string>& ifRange) {
        auto request = get();
        request.headers.set("Range", "bytes=" + std::to_string(from) + "-");
        if (ifRange) request.headers.set("If-Range", *ifRange);
        return request;
    }

    FakeModelHub hub_;
    HTTPSession session_;
};

TEST_F(FakeModelHubTest, ServesFilesWithValidators) {
    const auto result = session_.data(get());
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.body, "0123456789");
    // By default the ETag is the quoted SHA-256 hex of the content, and Last-Modified is a fixed
    // date.
    EXPECT_EQ(result.response.value("ETag"), "\"" + FakeModelHub::sha256Hex("0123456789") + "\"");
    EXPECT_EQ(result.response.value("Last-Modified"), "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(result.response.expectedContentLength(), 10);
    // A path with no registered file answers 404.
    EXPECT_EQ(session_.data(get("missing.bin")).response.statusCode, 404);
}

TEST_F(FakeModelHubTest, RangesHonourIfRange) {
    const std::string etag = "\"" + FakeModelHub::sha256Hex("0123456789") + "\"";
    // With a matching strong ETag the hub serves the range: offset 4 of 10 bytes gives six bytes
    // and an inclusive Content-Range end of 9.
    auto result = session_.data(ranged(4, etag));
    EXPECT_EQ(result.response.statusCode, 206);
    EXPECT_EQ(result.body, "456789");
    EXPECT_EQ(result.response.value("Content-Range"), "bytes 4-9/10");

    // A date equal to the file's Last-Modified is accepted as an If-Range validator too.
    result = session_.data(ranged(4, "Mon, 01 Jan 2024 00:00:00 GMT"));
    EXPECT_EQ(result.response.statusCode, 206);

    // A validator that matches neither ETag nor date makes the hub ignore the Range and send the
    // whole file with 200.
    result = session_.data(ranged(4, "\"changed\""));
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.body, "0123456789");

    result = session_.data(ranged(10, std::nullopt));
    EXPECT_EQ(result.response.statusCode, 416);
    EXPECT_EQ(result.response.value("Content-Range"), "bytes */10");
    // requests() keeps arrival order, so the front is the first ranged request, and it shows that
    // If-Range reached the hub unchanged.
    EXPECT_EQ(hub_.requests().front().header("If-Range"), etag);
}

TEST_F(FakeModelHubTest, FileOptionsShapeTheAnswers) {
    FakeModelHub::FileOptions options;
    // With unknownTotalInContentRange the total in Content-Range is "*"; the end is still
    // inclusive (bytes 2 to 5 of six).
    options.unknownTotalInContentRange = true;
    options.etag = "W/\"weak\"";
    hub_.addFile(repo, "star.bin", "abcdef", options);
    auto request = get("star.bin");
    request.headers.set("Range", "bytes=2-");
    auto result = session_.data(request);
    EXPECT_EQ(result.response.value("Content-Range"), "bytes 2-5/*");
    EXPECT_EQ(result.response.value("ETag"), "W/\"weak\"");

    // Options are reset between files so each addFile sees only the flags set for it.
    options = {};
    // ignoreRange models a server that always answers 200 in full; omitETag drops the ETag header
    // altogether, so value() yields nothing.
    options.ignoreRange = true;
    options.omitETag = true;
    hub_.addFile(repo, "whole.bin", "abcdef", options);
    request = get("whole.bin");
    request.headers.set("Range", "bytes=2-");
    result = session_.data(request);
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.body, "abcdef");
    EXPECT_FALSE(result.response.value("ETag"));

    options = {};
    // ignoreIfRange serves the range even though "\"v1\"" no longer matches the current "\"v2\"":
    // a server splicing another version's bytes.
    options.ignoreIfRange = true;
    options.etag = "\"v2\"";
    hub_.addFile(repo, "changed.bin", "abcdef", options);
    request = get("changed.bin");
    request.headers.set("Range", "bytes=2-");
    request.headers.set("If-Range", "\"v1\"");
    result = session_.data(request);
    EXPECT_EQ(result.response.statusCode, 206);
    EXPECT_EQ(result.body, "cdef");
    EXPECT_EQ(result.response.value("ETag"), "\"v2\"");
}

TEST_F(FakeModelHubTest, LargeFileArrivesIntact) {
    // 3 MiB plus 17 bytes, so the size is not a multiple of 1024; the pattern repeats every 251
    // bytes, so a block that is dropped, repeated or moved shows up in the comparison.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131) % 251);
    hub_.addFile(repo, "large.bin", content);
    EXPECT_EQ(session_.data(get("large.bin")).body, content);
}

TEST_F(FakeModelHubTest, ChunkedBodyHasNoLength) {
    const std::string content(200'000, 'c');
    hub_.addFile(repo, "chunked.bin", content);
    FakeModelHub::Fault chunked;
    chunked.chunked = true;
    // Faults are keyed by the resolved path, not by the bare file name.
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "chunked.bin"), chunked);
    const auto result = session_.data(get("chunked.bin"));
    EXPECT_EQ(result.response.statusCode, 200);
    // -1 is how the response reports a missing Content-Length; the body still arrives complete.
    EXPECT_EQ(result.response.expectedContentLength(), -1);
    EXPECT_EQ(result.body, content);
}

TEST_F(FakeModelHubTest, ScriptedFaultsApplyInOrderForTheirCount) {
    FakeModelHub::Fault busy;
    busy.status = 503;
    busy.retryAfter = "10";
    // times = 2 applies the fault to the first two requests only; the third gets the file, and
    // requestCount counts all three.
    busy.times = 2;
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "file.bin"), busy);
    for (int i = 0; i < 2; ++i) {
        const auto result = session_.data(get());
        EXPECT_EQ(result.response.statusCode, 503);
        EXPECT_EQ(result.response.value("Retry-After"), "10");
    }
    EXPECT_EQ(session_.data(get()).response.statusCode, 200);
    EXPECT_EQ(hub_.requestCount(FakeModelHub::resolvePath(repo, "main", "file.bin")), 3u);
}

TEST_F(FakeModelHubTest, BodyCutAfterSomeBytes) {
    FakeModelHub::Fault cut;
    // The hub sends four bytes, then drops the connection.
    cut.cutAfterBytes = 4;
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "file.bin"), cut);
    std::string received;
    HTTPSession::StreamHandlers handlers;
    // The comma operator appends the chunk and returns true, which lets the stream go on.
    handlers.onData = [&](std::string_view chunk) { return received.append(chunk), true; };
    try {
        session_.stream(get(), handlers);
        // Reached only if stream() returns without throwing.
        FAIL() << "no error";
    } catch (const URLError& error) {
        EXPECT_EQ(error.urlCode(), URLError::Code::networkConnectionLost);
    }
    // The bytes sent before the cut were handed to the handler before the error surfaced.
    EXPECT_EQ(received, "0123");
}

TEST_F(FakeModelHubTest, HeldBodyContinuesWhenReleased) {
    FakeModelHub::Fault hold;
    // The hub sends three bytes and then waits until released.
    hold.holdAfterBytes = 3;
    hub_.addFault(FakeModelHub::resolvePath(repo, "main", "file.bin"), hold);
    std::string body;
    // data() blocks on the held body, so it runs on its own thread while this thread releases the
    // hold.
    std::thread client([&] { body = session_.data(get()).body; });
    // Waiting for the hold first ensures the release is not issued before the body has reached it.
    hub_.waitForHeldBodies(1);
    hub_.releaseHeldBodies();
    client.join();
    EXPECT_EQ(body, "0123456789");
}

}  // namespace
}  // namespace tessaphone
