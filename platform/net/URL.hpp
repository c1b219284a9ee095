#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// An absolute or relative URL, parsed strictly by the generic URI grammar (Foundation's
/// `URL(string:)`): parsing fails for an empty string, for characters outside the grammar (spaces,
/// quotes, "<", ">", "\", "^", "`", "{", "|", "}", control and non-ASCII bytes), for a "%" not followed
/// by two hex digits, for "[" or "]" outside a bracketed host, and for a port that is not a number up to
/// 65535. Nothing is encoded or normalised while parsing: `absoluteString()` is the text as given.
///
/// Components keep their encoded form except `path()`, `user()` and `password()`, which are decoded
/// (as Foundation's accessors are). Two URLs are equal when their texts are equal.
///
/// `origin()` (lower-cased scheme and host, and the port with 80/443 filled in for http/https) is what
/// the HTTP session compares to decide whether a redirect stays on the same server.
namespace platform::net {

class URL {
public:
    /// The URL of `text`, or nothing when it does not parse.
    static std::optional<URL> parse(std::string_view text);

    /// `reference` (absolute, or relative to this URL) resolved against this URL by the rules of
    /// RFC 3986 section 5.2, dot segments removed. Nothing when `reference` does not parse or this URL
    /// has no scheme.
    std::optional<URL> resolving(std::string_view reference) const;

    const std::string& absoluteString() const { return text_; }

    /// The scheme as written ("HTTPS" stays upper case); nothing for a relative reference.
    const std::optional<std::string>& scheme() const { return scheme_; }
    /// The user name, decoded; nothing when the URL has none.
    std::optional<std::string> user() const;
    /// The password, decoded; nothing when the URL has none.
    std::optional<std::string> password() const;
    /// The host as written, without the brackets of an IP literal; nothing when there is no authority
    /// or the host is empty.
    std::optional<std::string> host() const;
    /// The explicit port; nothing when the URL names none (an empty port counts as none).
    std::optional<int64_t> port() const { return port_; }
    /// The explicit port, else 443 for https and 80 for http; nothing otherwise.
    std::optional<int64_t> effectivePort() const;

    /// The path decoded, with a trailing "/" removed unless the path is just "/" (Foundation's
    /// `URL.path`). When decoding fails the encoded path is returned.
    std::string path() const;
    /// The path exactly as written.
    const std::string& percentEncodedPath() const { return path_; }
    /// The query without "?", as written; nothing when there is no "?".
    const std::optional<std::string>& query() const { return query_; }
    /// The fragment without "#", as written; nothing when there is no "#".
    const std::optional<std::string>& fragment() const { return fragment_; }

    /// Whether the URL has a scheme.
    bool isAbsolute() const { return scheme_.has_value(); }

    /// "<scheme>://<host>:<effective port>" with scheme and host lower-cased; nothing when the URL has
    /// no scheme, no host or no known port.
    std::optional<std::string> origin() const;
    /// Whether both URLs have an origin and the origins are equal.
    bool hasSameOrigin(const URL& other) const;

    /// The text with the user name and password replaced by "***", for logs. A URL without user
    /// information is returned unchanged.
    std::string redactedString() const;

    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    std::string text_;
    std::optional<std::string> scheme_;
    std::optional<std::string> userInfo_;
    std::optional<std::string> host_;  // as written, brackets included; present when there is an authority
    std::optional<int64_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace platform::net
