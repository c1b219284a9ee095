/*
 * Parses URL text by the generic URI grammar without altering it, and answers component queries
 * from the stored pieces. parse checks every character, then splits off fragment, query, scheme,
 * authority and path in that order, keeping each as written; the accessors decode or normalise
 * only when asked. resolving assembles a new text from this URL and a parsed reference, then sends
 * it back through parse, so resolved URLs obey the same rules.
 */
#include "platform/net/URL.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/net/PercentEncoding.hpp"

namespace platform::net {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}
bool isGenDelim(char c) {
    switch (c) {
        case ':':
        case '/':
        case '?':
        case '#':
        case '[':
        case ']':
        case '@':
            return true;
        default:
            return false;
    }
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// Whether every character of `text` is unreserved, a sub-delimiter, one of `extra`, or part of a
/// well-formed escape.
bool consistsOf(std::string_view text, std::string_view extra) {
    // An escape consumes three characters, so a "%" in one of the last two positions, as in "a%4",
    // fails.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool isValidScheme(std::string_view text) {
    // A scheme is a letter followed by letters, digits, "+", "-" or "."; "1http" is rejected.
    if (text.empty() || !isAlpha(text.front())) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

/// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    // Segments are views into input. "." is dropped, and ".." is dropped along with the previous
    // kept segment. Example: "/b/c/../g" keeps b, keeps c, drops c at "..", keeps g, and gives
    // "/b/g".
    std::vector<std::string_view> output;
    bool absolute = !input.empty() && input.front() == '/';
    std::string_view rest = absolute ? input.substr(1) : input;
    // Set when the last segment is "." or "..", so "a/b/.." becomes "a/" rather than "a".
    bool trailingSlash = false;
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (segment == ".") {
            trailingSlash = last;
        } else if (segment == "..") {
            if (!output.empty()) output.pop_back();
            trailingSlash = last;
        } else {
            // Empty segments are kept, so "/a//b" stays as it is, and "/a/" keeps its trailing
            // slash through an empty last segment.
            output.push_back(segment);
            trailingSlash = false;
        }
        if (last) break;
        rest = rest.substr(slash + 1);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (i > 0) result += '/';
        result += output[i];
    }
    if (trailingSlash && !result.empty() && result.back() != '/') result += '/';
    return result;
}

std::string mergePaths(const URL& base, std::string_view referencePath) {
    if (base.host().has_value() && base.percentEncodedPath().empty()) return "/" + std::string(referencePath);
    const std::string& basePath = base.percentEncodedPath();
    const auto slash = basePath.rfind('/');
    if (slash == std::string::npos) return std::string(referencePath);
    // Keeps the base path up to and including its last "/": "/b/c/d" with "../g" gives
    // "/b/c/../g", which removeDotSegments then reduces.
    return basePath.substr(0, slash + 1) + std::string(referencePath);
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Checks the whole text before splitting. Anything but unreserved characters, delimiters and
    // well-formed escapes fails, so a space or a trailing "%4" rejects the URL.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && !isGenDelim(c)) {
            return std::nullopt;
        }
    }

    URL url;
    url.text_ = std::string(text);
    std::string_view rest = text;

    // The fragment is split off first, so a "?" after "#" belongs to the fragment, and a second
    // "#" fails the fragment check.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!consistsOf(fragment, ":@/?")) return std::nullopt;
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!consistsOf(query, ":@/?")) return std::nullopt;
        url.query_ = std::string(query);
        rest = rest.substr(0, question);
    }
    // Only text before the first ":" with no "/" in it can be a scheme. "a/b:c" stays a path,
    // while "localhost:8080" parses with scheme "localhost" and path "8080".
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        const std::string_view candidate = rest.substr(0, colon);
        if (candidate.find('/') == std::string_view::npos && isValidScheme(candidate)) {
            url.scheme_ = std::string(candidate);
            rest = rest.substr(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto pathStart = rest.find('/');
        std::string_view authority = rest.substr(0, pathStart);
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);

        // The last "@" ends the user information; any ":" inside it is left for user() and
        // password() to split.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view userInfo = authority.substr(0, at);
            if (!consistsOf(userInfo, ":")) return std::nullopt;
            url.userInfo_ = std::string(userInfo);
            authority = authority.substr(at + 1);
        }
        std::string_view host;
        std::string_view portText;
        bool hasPortSeparator = false;
        // A bracketed host keeps its brackets in host_. Only hex digits, ":", "." and "v" may
        // appear between them, and "[]" is rejected.
        if (authority.starts_with("[")) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            const std::string_view literal = host.substr(1, host.size() - 2);
            if (literal.empty() || !std::all_of(literal.begin(), literal.end(), [](char c) {
                    return isHex(c) || c == ':' || c == '.' || c == 'v' || c == 'V';
                })) {
                return std::nullopt;
            }
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                hasPortSeparator = true;
                portText = after.substr(1);
            }
        } else {
            // For other hosts the first ":" starts the port, so "a:b:c" gives port text "b:c",
            // which fails the digit check.
            const auto colon = authority.find(':');
            host = authority.substr(0, colon);
            if (colon != std::string_view::npos) {
                hasPortSeparator = true;
                portText = authority.substr(colon + 1);
            }
            if (!consistsOf(host, "")) return std::nullopt;
        }
        // An empty port after ":" is accepted and leaves port_ unset. The five-digit limit keeps
        // std::stoll in range before the 65535 check, so "99999" fails only at that check.
        if (hasPortSeparator && !portText.empty()) {
            if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), isDigit)) {
                return std::nullopt;
            }
            const int64_t port = std::stoll(std::string(portText));
            if (port > 65535) return std::nullopt;
            url.port_ = port;
        }
        url.host_ = std::string(host);
    }
    if (!consistsOf(rest, ":@/")) return std::nullopt;
    url.path_ = std::string(rest);
    return url;
}

// A reference with a scheme or an authority supplies those parts itself. An empty reference path
// keeps the base path and, unless the reference has a query, the base query; a relative path is
// merged with the base path. The fragment comes only from the reference.
std::optional<URL> URL::resolving(std::string_view reference) const {
    if (!scheme_) return std::nullopt;
    const auto ref = URL::parse(reference);
    if (!ref) return std::nullopt;

    std::string scheme;
    std::string authority;
    bool hasAuthority = false;
    std::string path;
    std::optional<std::string> query;
    auto authorityOf = [](const URL& url) {
        std::string text;
        if (url.userInfo_) text += *url.userInfo_ + "@";
        text += url.host_.value_or("");
        if (url.port_) text += ":" + std::to_string(*url.port_);
        return text;
    };

    if (ref->scheme_) {
        scheme = *ref->scheme_;
        hasAuthority = ref->host_.has_value();
        if (hasAuthority) authority = authorityOf(*ref);
        path = removeDotSegments(ref->path_);
        query = ref->query_;
    } else {
        scheme = *scheme_;
        if (ref->host_) {
            hasAuthority = true;
            authority = authorityOf(*ref);
            path = removeDotSegments(ref->path_);
            query = ref->query_;
        } else {
            hasAuthority = host_.has_value();
            if (hasAuthority) authority = authorityOf(*this);
            if (ref->path_.empty()) {
                path = path_;
                query = ref->query_ ? ref->query_ : query_;
            } else {
                path = ref->path_.front() == '/' ? removeDotSegments(ref->path_)
                                                 : removeDotSegments(mergePaths(*this, ref->path_));
                query = ref->query_;
            }
        }
    }
    std::string text = scheme + ":";
    if (hasAuthority) text += "//" + authority;
    text += path;
    if (query) text += "?" + *query;
    if (ref->fragment_) text += "#" + *ref->fragment_;
    return URL::parse(text);
}

std::optional<std::string> URL::user() const {
    if (!userInfo_) return std::nullopt;
    // The name is everything before the first ":", or all of the user information when there is
    // none. When decoding fails, the encoded text is returned.
    const std::string name = userInfo_->substr(0, userInfo_->find(':'));
    return percentDecode(name).value_or(name);
}

std::optional<std::string> URL::password() const {
    if (!userInfo_) return std::nullopt;
    const auto colon = userInfo_->find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string secret = userInfo_->substr(colon + 1);
    return percentDecode(secret).value_or(secret);
}

std::optional<std::string> URL::host() const {
    if (!host_ || host_->empty()) return std::nullopt;
    if (host_->front() == '[') return host_->substr(1, host_->size() - 2);
    return *host_;
}

std::optional<int64_t> URL::effectivePort() const {
    if (port_) return port_;
    if (!scheme_) return std::nullopt;
    const std::string scheme = lowercased(*scheme_);
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return std::nullopt;
}

std::string URL::path() const {
    std::string decoded = percentDecode(path_).value_or(path_);
    // The trailing "/" is dropped after decoding: "/a/" gives "/a", while "/" stays "/".
    if (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
    return decoded;
}

std::optional<std::string> URL::origin() const {
    const auto hostName = host();
    const auto portNumber = effectivePort();
    if (!scheme_ || !hostName || !portNumber) return std::nullopt;
    return lowercased(*scheme_) + "://" + lowercased(*host_) + ":" + std::to_string(*portNumber);
}

bool URL::hasSameOrigin(const URL& other) const {
    const auto mine = origin();
    return mine.has_value() && mine == other.origin();
}

std::string URL::redactedString() const {
    if (!userInfo_) return text_;
    const std::string masked = userInfo_->find(':') == std::string::npos ? "***" : "***:***";
    // The user information sits right after the first "//". A scheme cannot contain "/", and
    // userInfo_ is set only when "//" follows the scheme or starts the text.
    const auto start = text_.find("//") + 2;
    return text_.substr(0, start) + masked + text_.substr(start + userInfo_->size());
}

}  // namespace platform::net
