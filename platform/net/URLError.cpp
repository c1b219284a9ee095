/*
 * Builds the session's transport errors and translates libcurl results into them. The constructor
 * hands the base DomainError the fixed domain, the numeric code and that code's description, and
 * keeps the failing URL and the transport detail itself. urlErrorCodeForCurlCode picks a code by
 * scanning a table, and adjusts one case by the operating-system error number.
 */
#include "platform/net/URLError.hpp"

#include <cerrno>
#include <curl/curl.h>

namespace platform::net {

// The message comes from description(code), so two errors with the same code share the same text
// whatever detail holds.
URLError::URLError(Code code, std::optional<URL> failingURL, std::string detail)
    : DomainError(errorDomain, static_cast<int64_t>(code), description(code), nullptr),
      failingURL_(std::move(failingURL)),
      detail_(std::move(detail)) {}

std::string URLError::description(Code code) {
    // Every enumerator has a case. unknown, and any integer cast to Code that matches no
    // enumerator, reach the fallback after the switch.
    switch (code) {
        case Code::cancelled:
            return "cancelled";
        case Code::badURL:
            return "bad URL";
        case Code::timedOut:
            return "The request timed out.";
        case Code::unsupportedURL:
            return "unsupported URL";
        case Code::cannotFindHost:
            return "A server with the specified hostname could not be found.";
        case Code::cannotConnectToHost:
            return "Could not connect to the server.";
        case Code::networkConnectionLost:
            return "The network connection was lost.";
        case Code::dnsLookupFailed:
            return "The DNS lookup failed.";
        case Code::httpTooManyRedirects:
            return "too many HTTP redirects";
        case Code::resourceUnavailable:
            return "The requested resource is unavailable.";
        case Code::notConnectedToInternet:
            return "The Internet connection appears to be offline.";
        case Code::badServerResponse:
            return "bad server response";
        case Code::userAuthenticationRequired:
            return "The user must be authenticated.";
        case Code::cannotDecodeContentData:
            return "cannot decode raw data";
        case Code::dataLengthExceedsMaximum:
            return "resource exceeds maximum size";
        case Code::secureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case Code::serverCertificateUntrusted:
            return "The certificate for this server is invalid.";
        case Code::unknown:
            break;
    }
    return "unknown error";
}

// Scans the table in order, and the first entry whose CURLcode matches wins. Codes not listed,
// CURLE_OK among them, give unknown. dnsLookupFailed and resourceUnavailable are never produced
// here.
URLError::Code urlErrorCodeForCurlCode(int curlCode, int osErrno) {
    using Code = URLError::Code;
    struct Entry {
        CURLcode curl;
        Code code;
    };
    // Several libcurl codes share one URL code. Failing to resolve a proxy or a host both give
    // cannotFindHost, and the SSL and client-certificate codes give secureConnectionFailed. Peer
    // verification, pinned-key and certificate-status failures give serverCertificateUntrusted.
    static constexpr Entry table[] = {
        {CURLE_UNSUPPORTED_PROTOCOL, Code::unsupportedURL},
        {CURLE_URL_MALFORMAT, Code::badURL},
        {CURLE_COULDNT_RESOLVE_PROXY, Code::cannotFindHost},
        {CURLE_COULDNT_RESOLVE_HOST, Code::cannotFindHost},
        {CURLE_COULDNT_CONNECT, Code::cannotConnectToHost},
        {CURLE_PROXY, Code::cannotConnectToHost},
        {CURLE_OPERATION_TIMEDOUT, Code::timedOut},
        {CURLE_GOT_NOTHING, Code::networkConnectionLost},
        {CURLE_SEND_ERROR, Code::networkConnectionLost},
        {CURLE_RECV_ERROR, Code::networkConnectionLost},
        {CURLE_PARTIAL_FILE, Code::networkConnectionLost},
        {CURLE_WEIRD_SERVER_REPLY, Code::badServerResponse},
        {CURLE_HTTP2, Code::badServerResponse},
        {CURLE_HTTP2_STREAM, Code::badServerResponse},
        {CURLE_HTTP3, Code::badServerResponse},
        {CURLE_RANGE_ERROR, Code::badServerResponse},
        {CURLE_BAD_CONTENT_ENCODING, Code::cannotDecodeContentData},
        {CURLE_TOO_MANY_REDIRECTS, Code::httpTooManyRedirects},
        {CURLE_LOGIN_DENIED, Code::userAuthenticationRequired},
        {CURLE_FILESIZE_EXCEEDED, Code::dataLengthExceedsMaximum},
        {CURLE_ABORTED_BY_CALLBACK, Code::cancelled},
        {CURLE_SSL_CONNECT_ERROR, Code::secureConnectionFailed},
        {CURLE_SSL_ENGINE_NOTFOUND, Code::secureConnectionFailed},
        {CURLE_SSL_ENGINE_SETFAILED, Code::secureConnectionFailed},
        {CURLE_SSL_ENGINE_INITFAILED, Code::secureConnectionFailed},
        {CURLE_SSL_CERTPROBLEM, Code::secureConnectionFailed},
        {CURLE_SSL_CIPHER, Code::secureConnectionFailed},
        {CURLE_SSL_SHUTDOWN_FAILED, Code::secureConnectionFailed},
        {CURLE_SSL_CRL_BADFILE, Code::secureConnectionFailed},
        {CURLE_SSL_ISSUER_ERROR, Code::secureConnectionFailed},
        {CURLE_SSL_CACERT_BADFILE, Code::secureConnectionFailed},
        {CURLE_USE_SSL_FAILED, Code::secureConnectionFailed},
        {CURLE_SSL_CLIENTCERT, Code::secureConnectionFailed},
        {CURLE_PEER_FAILED_VERIFICATION, Code::serverCertificateUntrusted},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, Code::serverCertificateUntrusted},
        {CURLE_SSL_INVALIDCERTSTATUS, Code::serverCertificateUntrusted},
    };
    for (const Entry& entry : table) {
        if (entry.curl != static_cast<CURLcode>(curlCode)) continue;
        // Applies to both CURLE_COULDNT_CONNECT and CURLE_PROXY. With errno ENETUNREACH or
        // ENETDOWN they become notConnectedToInternet; with any other errno, 0 included, they stay
        // cannotConnectToHost.
        if (entry.code == Code::cannotConnectToHost && (osErrno == ENETUNREACH || osErrno == ENETDOWN)) {
            return Code::notConnectedToInternet;
        }
        return entry.code;
    }
    return Code::unknown;
}

}  // namespace platform::net
