/*
 * Turns a failure captured as an exception_ptr into one user-facing sentence by rethrowing it and
 * dispatching on its type. Wrapper errors (downloads, domain errors without the HTTP domain,
 * speech-recognition errors) are unwrapped recursively to their underlying cause. Transport, HTTP,
 * file-system and model-loading errors each get a fixed or templated sentence. Anything
 * unrecognised falls back to the exception's own what() text, or to a generic sentence when it is
 * not a std::exception.
 */
#include "app/Services/ModelLoadFailure.hpp"

#include <cerrno>
#include <system_error>

#include "platform/ml/MLModelError.hpp"
#include "platform/net/URLError.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"

namespace vesk {

namespace {

using platform::net::URLError;
using tessaphone::DownloadError;

// Codes that share a cause share a sentence. For example, both host-lookup codes give the same
// "can't be found" sentence. Any code not listed keeps the error's own description in parentheses.
std::string transportReason(URLError::Code code, const std::string& description) {
    switch (code) {
        case URLError::Code::notConnectedToInternet:
            return "There is no network connection.";
        case URLError::Code::networkConnectionLost:
            return "The connection to the model server was lost.";
        case URLError::Code::cannotFindHost:
        case URLError::Code::dnsLookupFailed:
            return "The model server can't be found.";
        case URLError::Code::cannotConnectToHost:
            return "The model server refused the connection.";
        case URLError::Code::timedOut:
            return "The model server didn't answer in time.";
        case URLError::Code::secureConnectionFailed:
        case URLError::Code::serverCertificateUntrusted:
            return "The secure connection to the model server failed.";
        default:
            return "The download failed (" + description + ").";
    }
}

// Catch clauses are tried in order, so the broad std::exception and catch-all handlers must stay
// below every specific type. The depth counter limits unwrapping to eight levels. After that, a
// wrapper reports its own generic sentence instead of recursing, which also ends a chain that
// points back to itself.
std::string reasonOf(const std::exception_ptr& error, int depth) {
    if (!error) return "The reason is unknown.";
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& download) {
        switch (download.kind()) {
            case DownloadError::Kind::downloadFailed:
                // A failed download says little by itself, so the wrapped cause (transport error,
                // HTTP status, disk error) gives the sentence when there is one.
                if (download.underlying() && depth < 8) return reasonOf(download.underlying(), depth + 1);
                return "The download failed.";
            case DownloadError::Kind::invalidArtifact:
                return "The download was refused as damaged.";
            case DownloadError::Kind::rateLimited:
                return "The model server refused the download: too many requests. Wait a little.";
            case DownloadError::Kind::modelNotFound:
                return "The model server doesn't have the model.";
            case DownloadError::Kind::htmlErrorResponse:
            case DownloadError::Kind::invalidResponse:
                return "The model server sent an answer that isn't the model.";
            case DownloadError::Kind::stalled:
                return "The download stalled.";
            case DownloadError::Kind::networkDisabled:
            case DownloadError::Kind::modelMissing:
                return "Downloads are turned off (offline mode) and the model is missing.";
        }
        // Reached only when the kind is not among the cases above.
        return download.what();
    } catch (const URLError& transport) {
        return transportReason(transport.urlCode(), transport.what());
    } catch (const platform::net::DomainError& domain) {
        // An error in the HTTP domain carries the status code, so the sentence quotes it; for
        // example, code 503 gives "(HTTP 503)".
        if (domain.domain() == tessaphone::httpErrorDomain)
            return "The model server refused the download (HTTP " + std::to_string(domain.code()) + ").";
        if (domain.underlyingError() && depth < 8) return reasonOf(domain.underlyingError(), depth + 1);
        return domain.what();
    } catch (const std::system_error& system) {
        // default_error_condition maps the platform's code onto the portable errc values. The
        // quota error has no errc counterpart, so its raw number is compared as well.
        const auto condition = system.code().default_error_condition();
        if (condition == std::errc::no_space_on_device || system.code().value() == EDQUOT)
            return diskFullReason;
        if (condition == std::errc::permission_denied || condition == std::errc::read_only_file_system)
            return "The model folder can't be written (" + system.code().message() + ").";
        return std::string("A file of the model can't be written or read (") + system.what() + ").";
    } catch (const tessaphone::ASRError& asr) {
        // A recognition error that wraps a download or file error reports that cause instead of
        // its own text.
        if (asr.underlyingError() && depth < 8) return reasonOf(asr.underlyingError(), depth + 1);
        return std::string("The model files can't be loaded (") + asr.what() + ").";
    } catch (const platform::ml::MLModelError& model) {
        return std::string("The model files can't be loaded (") + model.what() + ").";
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
    }
    // Reached only through catch (...), for an exception of no standard type.
    return "The reason is unknown.";
}

}  // namespace

// Starts the unwrapping at depth zero.
std::string modelLoadFailureReason(const std::exception_ptr& error) {
    return reasonOf(error, 0);
}

}  // namespace vesk
