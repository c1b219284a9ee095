#include <cerrno>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "platform/net/PercentEncoding.hpp"
#include "platform/net/URL.hpp"
#include "platform/net/URLError.hpp"

namespace platform::net {
namespace {

TEST(URLTest, ParsesComponentsOfAbsoluteAddresses) {
    const auto url = URL::parse("HTTPS://User:p%40ss@Hub.Example:8443/a/b%20c/?x=1&y=2#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "HTTPS://User:p%40ss@Hub.Example:8443/a/b%20c/?x=1&y=2#frag");
    EXPECT_EQ(url->scheme(), "HTTPS");
    EXPECT_EQ(url->user(), "User");
    EXPECT_EQ(url->password(), "p@ss");
    EXPECT_EQ(url->host(), "Hub.Example");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->percentEncodedPath(), "/a/b%20c/");
    EXPECT_EQ(url->path(), "/a/b c");
    EXPECT_EQ(url->query(), "x=1&y=2");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->origin(), "https://hub.example:8443");

    const auto literal = URL::parse("http://[::1]:8080");
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->host(), "::1");
    EXPECT_EQ(literal->path(), "");
    EXPECT_EQ(URL::parse("https://h/")->path(), "/");
}

TEST(URLTest, RejectsTextOutsideTheGrammar) {
    for (const char* text :
         {"", "https://h/a b", "https://h/a\"b", "https://h/<x>", "https://h/a{b}", "https://h/a|b",
          "https://h/a\\b", "https://h/%zz", "https://h/%4", "https://h/caf\xc3\xa9", "https://h:99999/",
          "https://h:80x/", "https://h/a]", "https://[::1/", "https://h/#a#b"}) {
        EXPECT_FALSE(URL::parse(text)) << text;
    }
}

TEST(URLTest, HostAndPortAsProxyParsingNeedsThem) {
    struct Case {
        const char* text;
        std::optional<std::string> host;
        std::optional<int64_t> port;
    };
    for (const Case& c : {Case{"http://proxy.example:3128", "proxy.example", 3128},
                          Case{"http://proxy.example", "proxy.example", std::nullopt},
                          Case{"http://proxy.example:", "proxy.example", std::nullopt},
                          Case{"proxy.example:3128", std::nullopt, std::nullopt},
                          Case{"http://user:secret@10.0.0.1:8080/", "10.0.0.1", 8080},
                          Case{"file:///tmp/x", std::nullopt, std::nullopt}}) {
        const auto url = URL::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
    }
}

TEST(URLTest, ResolvesReferencesAgainstABase) {
    const auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* expected;
    };
    for (const Case& c :
         {Case{"g", "http://a/b/c/g"}, Case{"./g", "http://a/b/c/g"}, Case{"g/", "http://a/b/c/g/"},
          Case{"/g", "http://a/g"}, Case{"//g", "http://g"}, Case{"?y", "http://a/b/c/d;p?y"},
          Case{"g?y", "http://a/b/c/g?y"}, Case{"#s", "http://a/b/c/d;p?q#s"}, Case{"..", "http://a/b/"},
          Case{"../g", "http://a/b/g"}, Case{"../../../g", "http://a/g"}, Case{"/./g", "http://a/g"},
          Case{"g/../h", "http://a/b/c/h"}, Case{"https://other:8443/x?z", "https://other:8443/x?z"}}) {
        const auto resolved = base->resolving(c.reference);
        ASSERT_TRUE(resolved) << c.reference;
        EXPECT_EQ(resolved->absoluteString(), c.expected) << c.reference;
    }
    EXPECT_FALSE(base->resolving("a b"));
}

TEST(URLTest, OriginsDifferByHostNameSchemeOrPort) {
    const auto a = *URL::parse("http://127.0.0.1:8080/x");
    EXPECT_TRUE(a.hasSameOrigin(*URL::parse("HTTP://127.0.0.1:8080/y?z")));
    EXPECT_FALSE(a.hasSameOrigin(*URL::parse("http://localhost:8080/x")));
    EXPECT_FALSE(a.hasSameOrigin(*URL::parse("http://127.0.0.1:8081/x")));
    EXPECT_FALSE(a.hasSameOrigin(*URL::parse("https://127.0.0.1:8080/x")));
    EXPECT_TRUE(URL::parse("https://h/x")->hasSameOrigin(*URL::parse("https://H:443/y")));
    EXPECT_FALSE(URL::parse("relative/path")->hasSameOrigin(*URL::parse("relative/path")));
}

TEST(URLTest, RedactedStringHidesUserAndPassword) {
    EXPECT_EQ(URL::parse("http://alice:s3cret@proxy:3128")->redactedString(), "http://***:***@proxy:3128");
    EXPECT_EQ(URL::parse("http://alice@proxy:3128/")->redactedString(), "http://***@proxy:3128/");
    EXPECT_EQ(URL::parse("http://proxy:3128")->redactedString(), "http://proxy:3128");
}

TEST(PercentEncodingTest, PathAllowedSetKeepsSlashesAndEncodesTheRest) {
    const auto& path = URLCharacterSet::urlPathAllowed();
    EXPECT_EQ(percentEncode("Model.mlmodelc/weights/weight.bin", path), "Model.mlmodelc/weights/weight.bin");
    EXPECT_EQ(percentEncode("voices/en us/caf\xc3\xa9 100%.bin", path),
              "voices/en%20us/caf%C3%A9%20100%25.bin");
    EXPECT_EQ(percentEncode("a?b#c[d]", path), "a%3Fb%23c%5Bd%5D");
    EXPECT_EQ(percentEncode("-._~!$&'()*+,;=:@", path), "-._~!$&'()*+,;=:@");
    EXPECT_EQ(percentEncode("a?b", URLCharacterSet::urlQueryAllowed()), "a?b");
    EXPECT_FALSE(percentEncode("bad\xff", path));

    EXPECT_EQ(percentDecode("en%20us/caf%C3%A9"), "en us/caf\xc3\xa9");
    EXPECT_FALSE(percentDecode("%4"));
    EXPECT_FALSE(percentDecode("%FF"));
}

TEST(URLErrorTest, CurlResultsMapToPlatformCodes) {
    using Code = URLError::Code;
    struct Case {
        CURLcode curl;
        int osErrno;
        Code expected;
    };
    for (const Case& c : {Case{CURLE_OPERATION_TIMEDOUT, 0, Code::timedOut},
                          Case{CURLE_COULDNT_RESOLVE_HOST, 0, Code::cannotFindHost},
                          Case{CURLE_COULDNT_CONNECT, ECONNREFUSED, Code::cannotConnectToHost},
                          Case{CURLE_COULDNT_CONNECT, ENETUNREACH, Code::notConnectedToInternet},
                          Case{CURLE_RECV_ERROR, 0, Code::networkConnectionLost},
                          Case{CURLE_PARTIAL_FILE, 0, Code::networkConnectionLost},
                          Case{CURLE_GOT_NOTHING, 0, Code::networkConnectionLost},
                          Case{CURLE_SSL_CONNECT_ERROR, 0, Code::secureConnectionFailed},
                          Case{CURLE_PEER_FAILED_VERIFICATION, 0, Code::serverCertificateUntrusted},
                          Case{CURLE_WEIRD_SERVER_REPLY, 0, Code::badServerResponse},
                          Case{CURLE_UNSUPPORTED_PROTOCOL, 0, Code::unsupportedURL},
                          Case{CURLE_OUT_OF_MEMORY, 0, Code::unknown}}) {
        EXPECT_EQ(urlErrorCodeForCurlCode(c.curl, c.osErrno), c.expected) << curl_easy_strerror(c.curl);
    }
}

TEST(URLErrorTest, CarriesDomainCodeAndDescription) {
    const URLError error(URLError::Code::timedOut, URL::parse("http://h/x"),
                         "Operation timed out after 200 ms");
    EXPECT_EQ(error.domain(), "NSURLErrorDomain");
    EXPECT_EQ(error.code(), -1001);
    EXPECT_STREQ(error.what(), "The request timed out.");
    EXPECT_EQ(error.failingURL()->absoluteString(), "http://h/x");

    const DomainError http("HTTP", 404);
    EXPECT_STREQ(http.what(), "The operation couldn\u2019t be completed. (HTTP error 404.)");
}

}  // namespace
}  // namespace platform::net
