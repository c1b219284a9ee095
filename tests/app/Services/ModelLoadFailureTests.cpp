/*
 * Checks how a failed model load is put into words. modelLoadFailureReason maps an exception, bare
 * or wrapped in a DownloadError, to one reason sentence, and
 * TranscriptionService::loadFailedSentence then adds retry advice. The cases cover network, HTTP,
 * rate-limit, damaged-artifact, disk and model-format failures, plus an exception of no known type
 * and no exception at all.
 */
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <system_error>

#include "app/Services/ModelLoadFailure.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/net/URLError.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"

namespace vesk {
namespace {

using platform::net::URLError;
using tessaphone::DownloadError;

// Wraps an underlying error the way a failed file download reports it. The cases can then check
// that the reason is found through the wrapper as well as on a bare error.
std::exception_ptr failedDownload(std::exception_ptr underlying) {
    return std::make_exception_ptr(DownloadError::downloadFailed("encoder.mlmodelc/model.mil", underlying));
}

TEST(ModelLoadFailureTest, EachReasonInWords) {
    // URLError codes appear both bare and inside a download failure. ENOSPC in a filesystem_error
    // and EDQUOT in a wrapped system_error both read as a full disk. The damaged-artifact sentence
    // drops the checksum detail, while the model error keeps its description in parentheses.
    const std::pair<std::exception_ptr, const char*> cases[] = {
        {failedDownload(std::make_exception_ptr(URLError(URLError::Code::notConnectedToInternet))),
         "There is no network connection."},
        {std::make_exception_ptr(URLError(URLError::Code::networkConnectionLost)),
         "The connection to the model server was lost."},
        {failedDownload(std::make_exception_ptr(URLError(URLError::Code::cannotFindHost))),
         "The model server can't be found."},
        {failedDownload(std::make_exception_ptr(URLError(URLError::Code::cannotConnectToHost))),
         "The model server refused the connection."},
        {failedDownload(std::make_exception_ptr(URLError(URLError::Code::timedOut))),
         "The model server didn't answer in time."},
        {failedDownload(std::make_exception_ptr(tessaphone::httpStatusError(503))),
         "The model server refused the download (HTTP 503)."},
        {std::make_exception_ptr(DownloadError::rateLimited(429, "slow down")),
         "The model server refused the download: too many requests. Wait a little."},
        {std::make_exception_ptr(
             DownloadError::invalidArtifact("vocab.json", "SHA-256 mismatch (expected 1, got 2)")),
         "The download was refused as damaged."},
        {std::make_exception_ptr(std::filesystem::filesystem_error(
             "write", "/models/weight.bin", std::make_error_code(std::errc::no_space_on_device))),
         "The disk is full."},
        {failedDownload(std::make_exception_ptr(std::system_error(EDQUOT, std::generic_category(), "write"))),
         "The disk is full."},
        {std::make_exception_ptr(platform::ml::MLModelError::invalidDescription("no such function")),
         "The model files can't be loaded (no such function)."},
        {std::make_exception_ptr(std::runtime_error("something else")), "something else"},
        {nullptr, "The reason is unknown."},
    };
    // A runtime_error of no known kind falls back to its what() text, and a null pointer gives the
    // unknown-reason sentence.
    for (const auto& [error, reason] : cases)
        EXPECT_EQ(modelLoadFailureReason(error), reason);
}

TEST(ModelLoadFailureTest, OnlyAModelThatWasCompleteIsOfferedAsAFreshCopy) {
    // The second argument chooses the advice appended after the reason: false asks to retry the
    // download, and true offers a fresh copy of a model that was complete.
    EXPECT_EQ(TranscriptionService::loadFailedSentence("There is no network connection.", false),
              "There is no network connection. Retry the download.");
    EXPECT_EQ(TranscriptionService::loadFailedSentence("The model files can't be loaded (bad).", true),
              "The model files can't be loaded (bad). Retry to download a fresh copy.");
}

}  // namespace
}  // namespace vesk
