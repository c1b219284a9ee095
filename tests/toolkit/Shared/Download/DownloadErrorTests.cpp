/*
 * Checks that each DownloadError factory sets its matching Kind and a fixed message, which what()
 * and errorDescription() must both return. It also checks that the factories keep their payloads,
 * and fixes the DownloadConfig defaults.
 */
#include <gtest/gtest.h>

#include "platform/net/URLError.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"

namespace tessaphone {
namespace {

TEST(DownloadErrorTest, EveryCaseHasItsMessage) {
    struct Case {
        DownloadError error;
        DownloadError::Kind kind;
        const char* message;
    };
    // A downloadFailed message appends the wrapped error's own description, such as the HTTP 404
    // error or the URL timeout. The stall window appears truncated to whole seconds, so 120.9
    // prints as 120s, and the apostrophe in the HTTP text is U+2019.
    const Case cases[] = {
        {DownloadError::rateLimited(503, "Rate limited while listing files (HTTP 503)"),
         DownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 503)"},
        {DownloadError::downloadFailed("a/b.bin", std::make_exception_ptr(httpStatusError(404))),
         DownloadError::Kind::downloadFailed,
         "Failed to download a/b.bin: The operation couldn\u2019t be completed. (HTTP error 404.)"},
        {DownloadError::downloadFailed("c.bin", std::make_exception_ptr(platform::net::URLError(
                                                    platform::net::URLError::Code::timedOut))),
         DownloadError::Kind::downloadFailed, "Failed to download c.bin: The request timed out."},
        {DownloadError::modelNotFound("Encoder.mlmodelc"), DownloadError::Kind::modelNotFound,
         "Model file not found: Encoder.mlmodelc"},
        {DownloadError::htmlErrorResponse("voices", "<!DOCTYPE html>"),
         DownloadError::Kind::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for voices (rate limit or server issue): <!DOCTYPE "
         "html>"},
        {DownloadError::invalidArtifact("x.bin", "empty file"), DownloadError::Kind::invalidArtifact,
         "Downloaded artifact for x.bin is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("w.bin", 120), DownloadError::Kind::stalled,
         "Download of w.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::stalled("w.bin", 120.9), DownloadError::Kind::stalled,
         "Download of w.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::networkDisabled("fetchFile(vocab.json)"), DownloadError::Kind::networkDisabled,
         "Tessaphone offline mode: fetchFile(vocab.json) blocked"},
        {DownloadError::modelMissing("parakeet", {"Encoder.mlmodelc", "Decoder.mlmodelc"}),
         DownloadError::Kind::modelMissing,
         "Tessaphone offline mode: required models missing for parakeet: Encoder.mlmodelc, Decoder.mlmodelc"},
        {DownloadError::invalidResponse(), DownloadError::Kind::invalidResponse,
         "Received an invalid response from Hugging Face."},
    };
    // Both accessors must give the same text for each case.
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_STREQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.errorDescription(), c.message);
    }
}

TEST(DownloadErrorTest, PayloadsAreKept) {
    const auto limited = DownloadError::rateLimited(429, "m");
    EXPECT_EQ(limited.statusCode(), 429);
    EXPECT_EQ(limited.rateLimitMessage(), "m");
    // The stall window payload keeps its fraction (120.5), even though the message truncates it.
    const auto stalled = DownloadError::stalled("p", 120.5);
    EXPECT_EQ(stalled.path(), "p");
    EXPECT_EQ(stalled.window(), 120.5);
    const auto failed = DownloadError::downloadFailed("p", std::make_exception_ptr(httpStatusError(503)));
    try {
        // Rethrowing the stored exception shows that the wrapped HTTP error keeps its domain and
        // status code.
        std::rethrow_exception(failed.underlying());
    } catch (const platform::net::DomainError& error) {
        EXPECT_EQ(error.domain(), "HTTP");
        EXPECT_EQ(error.code(), 503);
    }
    const auto missing = DownloadError::modelMissing("repo", {"a"});
    EXPECT_EQ(missing.repo(), "repo");
    EXPECT_EQ(missing.missing(), std::vector<std::string>{"a"});
}

TEST(DownloadConfigTest, Defaults) {
    const DownloadConfig config = DownloadConfig::defaultConfig();
    EXPECT_EQ(config.timeout, 1800);
    // 1,048,576 bytes is 2^20, one MiB.
    EXPECT_EQ(config.minStallBytes, 1'048'576);
    EXPECT_EQ(config.stallWindow, 120);
    EXPECT_EQ(config.maxConcurrentFiles, 4);
}

}  // namespace
}  // namespace tessaphone
