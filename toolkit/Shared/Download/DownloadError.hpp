#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/net/DomainError.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The error of every model download and hub access. `what()` (also `errorDescription()`) is the
/// case's message:
///
/// | Kind              | Message                                                                        |
/// |-------------------|--------------------------------------------------------------------------------|
/// | rateLimited       | "Hugging Face rate limit encountered: " + message (status not printed)          |
/// | downloadFailed    | "Failed to download " + path + ": " + the underlying error's description        |
/// | modelNotFound     | "Model file not found: " + path                                                 |
/// | htmlErrorResponse | "HuggingFace returned HTML instead of JSON for " + path + " (rate limit or      |
/// |                   |  server issue): " + snippet                                                     |
/// | invalidArtifact   | "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to  |
/// |                   |  cache it."                                                                     |
/// | stalled           | "Download of " + path + " stalled (no meaningful progress for " + whole seconds |
/// |                   |  of window (truncated) + "s); cancelled for retry."                             |
/// | networkDisabled   | "Tessaphone offline mode: " + operation + " blocked"                            |
/// | modelMissing      | "Tessaphone offline mode: required models missing for " + repo + ": " + names   |
/// |                   |  joined with ", "                                                               |
/// | invalidResponse   | "Received an invalid response from Hugging Face."                               |
///
/// An HTTP status reported as the underlying error of `downloadFailed` is `httpStatusError(status)`:
/// a platform::net::DomainError of domain `httpErrorDomain` ("HTTP") with the status as code.
class DownloadError : public Error {
public:
    enum class Kind {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    static DownloadError rateLimited(int64_t statusCode, std::string message);
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Kind kind() const noexcept { return kind_; }
    const std::string& errorDescription() const noexcept { return message(); }

    /// rateLimited: the HTTP status.
    int64_t statusCode() const noexcept { return statusCode_; }
    /// rateLimited: the message after the fixed prefix.
    const std::string& rateLimitMessage() const noexcept { return text_; }
    /// downloadFailed, modelNotFound, htmlErrorResponse, invalidArtifact, stalled: the file or folder path.
    const std::string& path() const noexcept { return path_; }
    /// downloadFailed: the error that made the download fail.
    const std::exception_ptr& underlying() const noexcept { return underlying_; }
    /// htmlErrorResponse: the start of the body.
    const std::string& snippet() const noexcept { return text_; }
    /// invalidArtifact: why the file was refused.
    const std::string& reason() const noexcept { return text_; }
    /// stalled: the stall window in seconds.
    double window() const noexcept { return window_; }
    /// networkDisabled: the refused operation, as "<routine>(<argument>)".
    const std::string& operation() const noexcept { return text_; }
    /// modelMissing: the repository and the missing names.
    const std::string& repo() const noexcept { return text_; }
    const std::vector<std::string>& missing() const noexcept { return missing_; }

private:
    DownloadError(Kind kind, std::string message);

    Kind kind_;
    int64_t statusCode_ = 0;
    std::string path_;
    std::string text_;
    std::exception_ptr underlying_;
    double window_ = 0;
    std::vector<std::string> missing_;
};

/// The domain of errors that stand for an HTTP status.
inline constexpr const char* httpErrorDomain = "HTTP";

/// A platform error of domain "HTTP" whose code is `status`; its description reads
/// "The operation couldn’t be completed. (HTTP error <status>.)".
platform::net::DomainError httpStatusError(int64_t status);

}  // namespace tessaphone
