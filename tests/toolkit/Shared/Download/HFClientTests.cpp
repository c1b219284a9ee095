/*
 * Tests the static helpers of HFClient: taking the next page from a Link header, reading
 * Retry-After as seconds or as an HTTP date, spotting HTML or XML at the start of a body that
 * should be JSON, choosing the access token from the environment, and attaching that token only to
 * requests bound for the configured hub. Each test feeds hand-built responses or environment
 * values to one helper and checks its result, and it restores any environment variable or base URL
 * it changes.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <string>

#include "platform/net/HTTPDate.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"

namespace tessaphone {
namespace {

using platform::net::HTTPResponse;
using platform::net::URL;
using platform::sys::ScopedEnvironmentValue;

// A 200 response carrying one header; its URL is the base that a relative Link target is resolved
// against.
HTTPResponse responseWith(const std::string& field, const std::string& value) {
    HTTPResponse response{*URL::parse("https://hub.example/api/models/o/m/tree/main"), 200, {}};
    response.headers.set(field, value);
    return response;
}

TEST(HFClientTest, NextPageFromTheLinkField) {
    const std::string u1 = "https://hub.example/api/models/o/m/tree/main?cursor=abc";
    const std::string u2 = "https://hub.example/api/models/o/m/tree/main?cursor=zzz";
    struct Case {
        std::string link;
        std::optional<std::string> expected;
    };
    // The rel match ignores case, accepts "next" as one of several space-separated values,
    // tolerates tabs and spaces around ';' and '=', and needs the target inside angle brackets;
    // "nextpage" is not "next", and an unparsable target yields nothing.
    const Case cases[] = {
        {"<" + u1 + ">; rel=\"next\", <" + u2 + ">; rel=\"last\"", u1},
        {"<" + u2 + ">; rel=\"last\", <" + u1 + ">; rel=\"next\"", u1},
        {"<" + u1 + ">; REL=NEXT", u1},
        {"<" + u1 + ">; rel=\"prefetch next\"", u1},
        {"<" + u1 + ">;\trel= \"next\" ; title=x", u1},
        {"<" + u1 + ">; rel=\"last\"", std::nullopt},
        {"<" + u1 + ">; rel=\"nextpage\"", std::nullopt},
        {u1 + "; rel=\"next\"", std::nullopt},
        {"<" + u1 + "; rel=\"next\"", std::nullopt},
        {"<not a url>; rel=\"next\"", std::nullopt},
        {"</api/models/o/m/tree/main?cursor=rel>; rel=\"next\"",
         "https://hub.example/api/models/o/m/tree/main?cursor=rel"},
    };
    for (const Case& c : cases) {
        const auto next = HFClient::nextPageURL(responseWith("Link", c.link));
        EXPECT_EQ(next ? std::optional(next->absoluteString()) : std::nullopt, c.expected) << c.link;
    }
    // A response without a Link header has no next page.
    EXPECT_FALSE(HFClient::nextPageURL(HTTPResponse{*URL::parse("https://hub.example/"), 200, {}}));
}

TEST(HFClientTest, RetryAfterAsSecondsOrDate) {
    // A fixed instant lets the date cases compute exact differences from it.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    struct Case {
        std::string value;
        std::optional<double> expected;
    };
    // Negative and NaN values clamp to 0 and fractions are kept; a date 10 s in the past gives 0;
    // a leading space or a unit suffix makes the value neither a number nor a date, so it yields
    // nullopt.
    const Case cases[] = {
        {"120", 120.0},
        {"-5", 0.0},
        {"1.5", 1.5},
        {"nan", 0.0},
        {platform::net::formatHTTPDate(now + std::chrono::seconds(10)), 10.0},
        {platform::net::formatHTTPDate(now - std::chrono::seconds(10)), 0.0},
        {"soon", std::nullopt},
        {" 120", std::nullopt},
        {"120s", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", c.value), now), c.expected) << c.value;
    // With no Retry-After header at all, the result is nullopt even for a 503.
    EXPECT_EQ(HFClient::retryAfter(HTTPResponse{*URL::parse("https://hub.example/"), 503, {}}, now),
              std::nullopt);
    // A date written out by hand, not produced by formatHTTPDate, must also come out as 10 s after
    // now.
    EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", "Tue, 14 Nov 2023 22:13:30 GMT"), now), 10.0);
}

// Leading whitespace is skipped and the tag name matches in any case, but only a bounded prefix is
// examined: 600 spaces push "<html>" out of reach, and "<html" inside a JSON string is not at the
// start.
TEST(HFClientTest, HTMLDetectionLooksAtTheTrimmedStartOnly) {
    EXPECT_TRUE(HFClient::looksLikeHTML("  \n<!DOCTYPE HTML><html>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("<HTML lang=en>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("\t<?xml version=\"1.0\"?>"));
    EXPECT_FALSE(HFClient::looksLikeHTML("[{\"path\":\"<html\"}]"));
    EXPECT_FALSE(HFClient::looksLikeHTML(std::string(600, ' ') + "<html>"));
    // Invalid UTF-8 after the markup start does not stop the body being seen as HTML.
    EXPECT_TRUE(HFClient::looksLikeHTML("<html>\xff\xfe"));
}

// Returns the error thrown by validation; a body that passes records a test failure and returns a
// placeholder, so the caller's checks still run.
DownloadError validationError(const std::string& body) {
    try {
        HFClient::validateJSONResponse(body, "voices");
    } catch (const DownloadError& error) {
        return error;
    }
    ADD_FAILURE() << "body passed: " << body;
    return DownloadError::invalidResponse();
}

TEST(HFClientTest, JSONValidationRefusesMarkupWithAShortSnippet) {
    const std::string page = "<!DOCTYPE HTML>" + std::string(200, 'x');
    const auto error = validationError("\n  " + page);
    EXPECT_EQ(error.kind(), DownloadError::Kind::htmlErrorResponse);
    EXPECT_EQ(error.path(), "voices");
    // The snippet starts after the leading whitespace and is cut to 100 characters, so the
    // 215-character page yields only its first 100.
    EXPECT_EQ(error.snippet(), page.substr(0, 100));

    EXPECT_EQ(validationError("<error>rate limited</error>").snippet(), "<error>rate limited</error>");
    // Not valid UTF-8 in the first 512 bytes but an HTML start: empty snippet.
    EXPECT_EQ(validationError("<html>\xff").snippet(), "");

    EXPECT_NO_THROW(HFClient::validateJSONResponse("  []", ""));
    // A 512-byte prefix that ends inside a two-byte character and is not markup.
    const std::string json = "[\"" + std::string(509, 'a') + "\xc3\xa9\"]";
    EXPECT_NO_THROW(HFClient::validateJSONResponse(json, ""));
    // A JSON error object passes validation; only markup is refused here.
    EXPECT_NO_THROW(HFClient::validateJSONResponse("{\"error\":\"not found\"}", ""));
}

// All three variables are cleared first, so the checks inside the block see only the values they
// set.
TEST(HFClientTest, TokenFromTheFirstDefinedVariable) {
    ScopedEnvironmentValue a("HF_TOKEN", std::nullopt);
    ScopedEnvironmentValue b("HUGGING_FACE_HUB_TOKEN", std::nullopt);
    ScopedEnvironmentValue c("HUGGINGFACEHUB_API_TOKEN", std::nullopt);
    EXPECT_EQ(HFClient::huggingFaceToken(), std::nullopt);
    {
        ScopedEnvironmentValue api("HUGGINGFACEHUB_API_TOKEN", " api ");
        // The token is returned as written, spaces included.
        EXPECT_EQ(HFClient::huggingFaceToken(), " api ");
        ScopedEnvironmentValue hub("HUGGING_FACE_HUB_TOKEN", "hub");
        EXPECT_EQ(HFClient::huggingFaceToken(), "hub");
        ScopedEnvironmentValue empty("HF_TOKEN", "");
        // HF_TOKEN takes precedence over the other two as soon as it is defined, even when empty.
        EXPECT_EQ(HFClient::huggingFaceToken(), "");
    }
}

TEST(HFClientTest, AuthorizedRequestCarriesTheTokenOnlyToTheHub) {
    const std::string savedBase = ModelRegistry::baseURL();
    ModelRegistry::setBaseURL("https://hub.example");
    ScopedEnvironmentValue token("HF_TOKEN", "secret");

    // The host is compared without regard to case, and the explicit default port 443 still counts
    // as the hub.
    const auto hub =
        HFClient::authorizedRequest(*URL::parse("https://HUB.example:443/o/m/resolve/main/a.bin"), 30);
    EXPECT_EQ(hub.method, "GET");
    EXPECT_EQ(hub.timeoutInterval, 30);
    EXPECT_EQ(hub.headers.value("Authorization"), "Bearer secret");
    // Another host, plain http, or a different port on the hub's host each get no Authorization
    // header.
    for (const char* other :
         {"https://cdn.example/a.bin", "http://hub.example/a.bin", "https://hub.example:8443/a"}) {
        EXPECT_FALSE(HFClient::authorizedRequest(*URL::parse(other), 30).headers.contains("Authorization"))
            << other;
    }
    {
        // With no token variable defined, even a request to the hub carries no Authorization
        // header.
        ScopedEnvironmentValue none("HF_TOKEN", std::nullopt);
        ScopedEnvironmentValue b("HUGGING_FACE_HUB_TOKEN", std::nullopt);
        ScopedEnvironmentValue c("HUGGINGFACEHUB_API_TOKEN", std::nullopt);
        EXPECT_FALSE(HFClient::authorizedRequest(*URL::parse("https://hub.example/a"), 30)
                         .headers.contains("Authorization"));
    }
    ModelRegistry::setBaseURL(savedBase);
}

}  // namespace
}  // namespace tessaphone
