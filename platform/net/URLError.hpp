#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/DomainError.hpp"
#include "platform/net/URL.hpp"

/// A transport failure of the HTTP session: domain "NSURLErrorDomain" with the platform's URL error
/// codes, so that retry rules written against those codes read the same here.
///
/// `what()` is the code's fixed description ("The request timed out."); `detail()` keeps what the
/// transport said (curl's message), for logs. `failingURL()` is the address of the failed request.
namespace platform::net {

class URLError : public DomainError {
public:
    enum class Code : int64_t {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        userAuthenticationRequired = -1013,
        cannotDecodeContentData = -1016,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
    };

    static constexpr const char* errorDomain = "NSURLErrorDomain";

    explicit URLError(Code code, std::optional<URL> failingURL = std::nullopt, std::string detail = {});

    Code urlCode() const noexcept { return static_cast<Code>(code()); }
    const std::optional<URL>& failingURL() const noexcept { return failingURL_; }
    const std::string& detail() const noexcept { return detail_; }

    /// The fixed description of a code ("unknown error" for codes without one).
    static std::string description(Code code);

private:
    std::optional<URL> failingURL_;
    std::string detail_;
};

/// The URL error code for a libcurl result (`CURLcode`), refined by the operating-system error number
/// libcurl reports (`CURLINFO_OS_ERRNO`, 0 when unknown): a connection refused because the network is
/// unreachable or down means the machine is offline. This is the one place where libcurl's codes are
/// mapped; `CURLE_OK` maps to `unknown` (callers never ask for it).
URLError::Code urlErrorCodeForCurlCode(int curlCode, int osErrno = 0);

}  // namespace platform::net
