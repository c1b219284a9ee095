/*
 * Builds each download error kind through a factory that composes the message and fills only the
 * fields that kind uses. The shared text_ holds the rate-limit message, snippet, reason, operation
 * or repo, depending on the kind.
 */
#include "toolkit/Shared/Download/DownloadError.hpp"

#include <cmath>

namespace tessaphone {

DownloadError::DownloadError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}

// The status is stored but not put into the message. text_ keeps the message without its prefix.
DownloadError DownloadError::rateLimited(int64_t statusCode, std::string message) {
    DownloadError error(Kind::rateLimited, "Hugging Face rate limit encountered: " + message);
    error.statusCode_ = statusCode;
    error.text_ = std::move(message);
    return error;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    // The message embeds the underlying error's description as describe renders it. The exception
    // itself is kept so callers can inspect it.
    DownloadError error(Kind::downloadFailed, "Failed to download " + path + ": " + describe(underlying));
    error.path_ = std::move(path);
    error.underlying_ = std::move(underlying);
    return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError error(Kind::modelNotFound, "Model file not found: " + path);
    error.path_ = std::move(path);
    return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError error(Kind::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                     " (rate limit or server issue): " + snippet);
    error.path_ = std::move(path);
    error.text_ = std::move(snippet);
    return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError error(Kind::invalidArtifact, "Downloaded artifact for " + path + " is invalid (" + reason +
                                                   "); refusing to cache it.");
    error.path_ = std::move(path);
    error.text_ = std::move(reason);
    return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    // Whole seconds, truncated towards zero; a window that is not a finite number prints as 0.
    const double whole = std::isfinite(window) ? std::trunc(window) : 0.0;
    // Clamping before the cast keeps out-of-range values away from an undefined conversion. For
    // example, 120.7 prints as 120s, and 1e20 prints as INT64_MAX seconds.
    const int64_t seconds =
        whole >= 9.2e18 ? INT64_MAX : (whole <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(whole));
    DownloadError error(Kind::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                           std::to_string(seconds) + "s); cancelled for retry.");
    error.path_ = std::move(path);
    // The unrounded window is kept for window().
    error.window_ = window;
    return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError error(Kind::networkDisabled, "Tessaphone offline mode: " + operation + " blocked");
    error.text_ = std::move(operation);
    return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string names;
    // Joins the names with a comma and a space between them, with none before the first.
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) names += ", ";
        names += missing[i];
    }
    DownloadError error(Kind::modelMissing,
                        "Tessaphone offline mode: required models missing for " + repo + ": " + names);
    error.text_ = std::move(repo);
    error.missing_ = std::move(missing);
    return error;
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

// Wraps the status as the code of an error in the HTTP domain, for use as the underlying error of
// downloadFailed.
platform::net::DomainError httpStatusError(int64_t status) {
    return platform::net::DomainError(httpErrorDomain, status);
}

}  // namespace tessaphone
