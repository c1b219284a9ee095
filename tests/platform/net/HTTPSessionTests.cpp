/*
 * Tests HTTPSession against a loopback HTTP server whose routes record each request into a shared
 * list and answer with chosen statuses, chunked, held or cut-short bodies, and redirects. SetUp
 * registers the routes and starts the server before each test. TearDown opens the gate first, so a
 * handler blocked inside the /held provider can finish before the server stops. Each test calls
 * data or stream, then checks the result or the URLError code against what the recorded requests
 * show, such as which hops carried an Authorization field. The record list and the gate are shared
 * by server threads and the test thread, and each has its own mutex.
 */
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/net/HTTPSession.hpp"
#include "platform/net/PercentEncoding.hpp"
#include "platform/net/URLError.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace platform::net {
namespace {

using platform::concurrency::CancellationSource;
using tessaphone::testing::LoopbackServer;

/// What the server saw of one request.
struct Seen {
    std::string method;
    std::string path;
    std::string host;
    // Optional, so a request that carried no Authorization field can be told apart from one that
    // carried an empty one.
    std::optional<std::string> authorization;
    std::string userAgent;
    std::string body;
};

/// A gate that server handlers wait on until the test opens it (or the fixture tears down).
class Gate {
public:
    // Sets the flag under the lock and wakes every waiter. The flag is never reset, so any wait
    // after this returns at once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        condition_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate returns at once if the gate is already open, and it puts the caller back
        // to sleep after a spurious wakeup.
        condition_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool open_ = false;
};

class HTTPSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into each route's handler. It takes the fixture's mutex because handlers run on
        // server threads while the test reads the list through seen().
        auto record = [this](const httplib::Request& request) {
            std::lock_guard lock(mutex_);
            Seen seen{request.method,
                      request.path,
                      request.get_header_value("Host"),
                      std::nullopt,
                      request.get_header_value("User-Agent"),
                      request.body};
            // The field is stored only when present, so redirect tests can expect nullopt on a hop
            // that dropped it.
            if (request.has_header("Authorization"))
                seen.authorization = request.get_header_value("Authorization");
            seen_.push_back(seen);
        };
        auto& routes = server_.routes();
        routes.Get("/status/(\\d+)", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            // The status comes from the path's digits, e.g. "/status/404" answers 404 with body
            // "body of 404".
            response.status = std::stoi(request.matches[1]);
            response.set_header("X-Twice", "one");
            // Two values under one name let the test check that the session joins repeated fields
            // as "one, two".
            response.set_header("X-Twice", "two");
            response.set_content("body of " + request.matches[1].str(), "text/plain");
        });
        routes.Post("/echo", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content("got " + request.body, "text/plain");
        });
        routes.Get("/chunks", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_chunked_content_provider(
                "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                    // The provider is called with the count of bytes already written. It writes
                    // ten 'a' at offset 0, ten 'b' at 10 and ten 'c' at 20, then ends the stream
                    // at 30. That gives 30 bytes and no declared length.
                    if (offset >= 30) {
                        sink.done();
                        return true;
                    }
                    const std::string piece(10, static_cast<char>('a' + offset / 10));
                    return sink.write(piece.data(), piece.size());
                });
        });
        // Sends 5 bytes of a 10-byte body, then holds the rest back until the gate opens.
        routes.Get("/held", [this, record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content_provider(10, "application/octet-stream",
                                          [this](size_t offset, size_t, httplib::DataSink& sink) {
                                              // The first call writes 5 of the declared 10 bytes.
                                              // The next call, at offset 5, blocks on the gate, so
                                              // the client sees "hello" and then silence until the
                                              // gate opens.
                                              if (offset == 0) return sink.write("hello", 5);
                                              gate_.wait();
                                              return sink.write("world", 5);
                                          });
        });
        // Declares 100 bytes and closes the connection after 4.
        routes.Get("/cut", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content_provider(100, "application/octet-stream",
                                          [](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset == 0) return sink.write("abcd", 4);
                                              // Returning false after 4 bytes ends the response
                                              // with 96 of the declared 100 bytes never sent.
                                              return false;
                                          });
        });
        routes.Get("/redirect", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            // The status and Location come from the query, so one route serves any redirect code
            // to any target, e.g. "?status=302&to=/landing".
            response.status = std::stoi(request.get_param_value("status"));
            response.set_header("Location", request.get_param_value("to"));
            response.set_content("moved", "text/plain");
        });
        // This POST form sends no body. It is used where a 303 must turn a POST into a body-less
        // GET.
        routes.Post("/redirect", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.status = std::stoi(request.get_param_value("status"));
            response.set_header("Location", request.get_param_value("to"));
        });
        routes.Get("/loop", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.status = 302;
            // Redirects to itself without end, so only the session's redirect limit stops the
            // chain.
            response.set_header("Location", "/loop");
        });
        routes.Get("/landing", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content("landed", "text/plain");
        });
        server_.start();
    }

    void TearDown() override {
        // Opened before stopping to release any handler still waiting in the /held provider.
        gate_.open();
        server_.stop();
    }

    // The parse result is dereferenced, so every text passed here must parse, including the ftp
    // and relative texts that the session itself rejects.
    HTTPRequest request(const std::string& text) { return HTTPRequest(*URL::parse(text)); }

    // Encodes everything except alphanumerics, e.g. "/" becomes "%2F", so a whole URL can travel
    // as one query value.
    static std::string escaped(const std::string& text) {
        return *percentEncode(text, URLCharacterSet::alphanumericsAnd(""));
    }

    // Returns a copy made under the lock, so callers can index it while server threads keep
    // appending.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // Returns the code of the URLError the body throws. If nothing is thrown, it records a test
    // failure and returns unknown, so the caller's comparison fails too. Other exception types
    // propagate.
    static URLError::Code failureCode(const std::function<void()>& body) {
        try {
            body();
        } catch (const URLError& error) {
            return error.urlCode();
        }
        ADD_FAILURE() << "no URLError thrown";
        return URLError::Code::unknown;
    }

    LoopbackServer server_;
    Gate gate_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

TEST_F(HTTPSessionTest, DeliversAnyStatusWithBodyAndHeaders) {
    HTTPSession session;
    for (int status : {200, 404, 503}) {
        const auto result = session.data(request(server_.url("/status/" + std::to_string(status))));
        EXPECT_EQ(result.response.statusCode, status);
        EXPECT_EQ(result.body, "body of " + std::to_string(status));
        EXPECT_EQ(result.response.value("content-type"), "text/plain");
        EXPECT_EQ(result.response.value("x-twice"), "one, two");
        // set_content gives a fixed length, so the declared length matches the body size.
        EXPECT_EQ(result.response.expectedContentLength(), static_cast<int64_t>(result.body.size()));
        EXPECT_EQ(result.response.url.absoluteString(), server_.url("/status/" + std::to_string(status)));
    }
    ASSERT_EQ(seen().size(), 3u);
    // The request sets no User-Agent, so this is the session's default value.
    EXPECT_EQ(seen()[0].userAgent, "Tessaphone");
}

TEST_F(HTTPSessionTest, SendsMethodHeadersAndBody) {
    HTTPSession session;
    auto post = request(server_.url("/echo"));
    post.method = "POST";
    post.body = "payload";
    post.headers.set("Authorization", "Bearer abc");
    // A User-Agent set on the request replaces the session's default, as the server's record
    // shows.
    post.headers.set("User-Agent", "custom");
    const auto result = session.data(post);
    EXPECT_EQ(result.body, "got payload");
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].method, "POST");
    EXPECT_EQ(seen()[0].authorization, "Bearer abc");
    EXPECT_EQ(seen()[0].userAgent, "custom");
}

TEST_F(HTTPSessionTest, StreamsChunksInOrderAfterTheResponseHead) {
    HTTPSession session;
    std::vector<std::string> events;
    HTTPSession::StreamHandlers handlers;
    handlers.onResponse = [&](const HTTPResponse& response) {
        events.push_back("head " + std::to_string(response.statusCode));
        return true;
    };
    std::string body;
    handlers.onData = [&](std::string_view chunk) {
        // "data" is pushed only for the first chunk, so the event list shows the head came before
        // any body however many chunks arrive.
        if (body.empty()) events.push_back("data");
        body.append(chunk);
        return true;
    };
    const auto response = session.stream(request(server_.url("/chunks")), handlers);
    EXPECT_EQ(response.statusCode, 200);
    // A chunked response declares no Content-Length, so -1 is expected.
    EXPECT_EQ(response.expectedContentLength(), -1);
    EXPECT_EQ(body, std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c'));
    EXPECT_EQ(events, (std::vector<std::string>{"head 200", "data"}));
}

TEST_F(HTTPSessionTest, HandlersThatDeclineCancelTheTransfer) {
    HTTPSession session;
    int chunks = 0;
    HTTPSession::StreamHandlers refuseHead;
    refuseHead.onResponse = [](const HTTPResponse&) { return false; };
    refuseHead.onData = [&](std::string_view) { return ++chunks, true; };
    EXPECT_EQ(failureCode([&] { session.stream(request(server_.url("/chunks")), refuseHead); }),
              URLError::Code::cancelled);
    // Declining the head cancels the transfer before any body chunk reaches onData.
    EXPECT_EQ(chunks, 0);

    HTTPSession::StreamHandlers refuseData;
    refuseData.onData = [](std::string_view) { return false; };
    EXPECT_EQ(failureCode([&] { session.stream(request(server_.url("/chunks")), refuseData); }),
              URLError::Code::cancelled);

    HTTPSession::StreamHandlers throwing;
    // The handler's own exception comes out unchanged, not wrapped in a URLError. The inner catch
    // checks its message and rethrows it for EXPECT_THROW.
    throwing.onData = [](std::string_view) -> bool { throw std::runtime_error("disk full"); };
    EXPECT_THROW(
        {
            try {
                session.stream(request(server_.url("/chunks")), throwing);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "disk full");
                throw;
            }
        },
        std::runtime_error);

    // The session is still usable afterwards.
    EXPECT_EQ(session.data(request(server_.url("/status/200"))).response.statusCode, 200);
}

TEST_F(HTTPSessionTest, CancellationFromAnotherThreadStopsAHeldBody) {
    HTTPSession session;
    CancellationSource source;
    // The latch makes the cancel happen only after "hello" has arrived, while the server is
    // blocked on the gate. This shows a cancel in the middle of a body.
    std::latch firstChunk(1);
    std::string received;
    std::optional<URLError::Code> code;
    std::thread client([&] {
        HTTPSession::StreamHandlers handlers;
        handlers.onData = [&](std::string_view chunk) {
            received.append(chunk);
            firstChunk.count_down();
            return true;
        };
        code = failureCode([&] { session.stream(request(server_.url("/held")), handlers, source.token()); });
    });
    firstChunk.wait();
    source.cancel();
    // The server handler is still blocked on the gate here. TearDown opens it.
    client.join();
    EXPECT_EQ(code, URLError::Code::cancelled);
    EXPECT_EQ(received, "hello");
}

TEST_F(HTTPSessionTest, AlreadyCancelledTokenSendsNothing) {
    HTTPSession session;
    CancellationSource source;
    // Cancelled before the call. The empty record list then shows that no request reached the
    // server.
    source.cancel();
    EXPECT_EQ(failureCode([&] { session.data(request(server_.url("/status/200")), source.token()); }),
              URLError::Code::cancelled);
    EXPECT_TRUE(seen().empty());
}

TEST_F(HTTPSessionTest, IdleTimeOutWhenTheBodyStopsArriving) {
    HTTPSession session;
    auto held = request(server_.url("/held"));
    // After "hello" no further bytes come, so the 0.2 second idle interval runs out and yields
    // timedOut.
    held.timeoutInterval = 0.2;
    std::string received;
    HTTPSession::StreamHandlers handlers;
    handlers.onData = [&](std::string_view chunk) { return received.append(chunk), true; };
    EXPECT_EQ(failureCode([&] { session.stream(held, handlers); }), URLError::Code::timedOut);
    EXPECT_EQ(received, "hello");
}

TEST_F(HTTPSessionTest, ResourceTimeOutBoundsTheWholeRequest) {
    auto configuration = HTTPSessionConfiguration::defaultConfiguration();
    // The 30 second per-request interval cannot fire during the test, so the timedOut must come
    // from the 0.2 second bound on the whole resource.
    configuration.timeoutIntervalForRequest = 30;
    configuration.timeoutIntervalForResource = 0.2;
    HTTPSession session(configuration);
    EXPECT_EQ(failureCode([&] { session.data(request(server_.url("/held"))); }), URLError::Code::timedOut);
}

TEST_F(HTTPSessionTest, BodyCutShortIsALostConnection) {
    HTTPSession session;
    // The server declared 100 bytes but closed after 4, which the session reports as a lost
    // connection.
    EXPECT_EQ(failureCode([&] { session.data(request(server_.url("/cut"))); }),
              URLError::Code::networkConnectionLost);
}

TEST_F(HTTPSessionTest, RefusedConnectionAndUnsupportedAddresses) {
    // A port that was just free: nothing listens there.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port of the zeroed address is 0, so the kernel picks a free one. getsockname reads it
    // back, and close frees it before the connect.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const int freePort = ntohs(address.sin_port);
    close(probe);

    HTTPSession session;
    EXPECT_EQ(
        failureCode([&] { session.data(request("http://127.0.0.1:" + std::to_string(freePort) + "/x")); }),
        URLError::Code::cannotConnectToHost);
    EXPECT_EQ(failureCode([&] { session.data(request("ftp://127.0.0.1/x")); }),
              URLError::Code::unsupportedURL);
    // A text without a scheme is rejected as unsupported, like the ftp scheme above.
    EXPECT_EQ(failureCode([&] { session.data(request("relative/path")); }), URLError::Code::unsupportedURL);
}

TEST_F(HTTPSessionTest, RedirectToAnotherHostDropsTheAuthorizationField) {
    HTTPSession session;
    // Both URLs reach the same server, but the target uses a different host name,
    // "localhost:port", so the hop counts as another host.
    auto get = request(server_.url("/redirect?status=302&to=") + server_.localhostURL("/landing"));
    get.headers.set("Authorization", "Bearer secret");
    const auto result = session.data(get);
    EXPECT_EQ(result.body, "landed");
    EXPECT_EQ(result.response.url.absoluteString(), server_.localhostURL("/landing"));
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].authorization, "Bearer secret");
    EXPECT_EQ(requests[1].path, "/landing");
    EXPECT_EQ(requests[1].host, "localhost:" + std::to_string(server_.port()));
    EXPECT_EQ(requests[1].authorization, std::nullopt);
}

TEST_F(HTTPSessionTest, RedirectOnTheSameHostKeepsTheAuthorizationField) {
    HTTPSession session;
    for (int status : {301, 302, 307, 308}) {
        // "/landing" is relative, so each of the four redirect codes stays on the first host.
        auto get = request(server_.url("/redirect?status=" + std::to_string(status) + "&to=/landing"));
        get.headers.set("Authorization", "Bearer secret");
        EXPECT_EQ(session.data(get).body, "landed") << status;
    }
    // Covers both the redirecting requests and the landing requests, eight in all.
    for (const Seen& seen : seen())
        EXPECT_EQ(seen.authorization, "Bearer secret") << seen.path;
}

TEST_F(HTTPSessionTest, AuthorizationDoesNotComeBackWhenAChainReturnsHome) {
    HTTPSession session;
    const std::string home = server_.url("/landing");
    // Home is escaped inside the away URL, and the away URL is escaped again inside the first one.
    // The chain goes first host, then localhost, then back to the first host.
    const std::string away = server_.localhostURL("/redirect?status=302&to=" + escaped(home));
    auto get = request(server_.url("/redirect?status=302&to=") + escaped(away));
    get.headers.set("Authorization", "Bearer secret");
    EXPECT_EQ(session.data(get).body, "landed");
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].authorization, "Bearer secret");
    EXPECT_EQ(requests[1].authorization, std::nullopt);
    // Once the field is dropped on the cross-host hop, it is not restored when the chain returns
    // to the first host.
    EXPECT_EQ(requests[2].authorization, std::nullopt);
}

TEST_F(HTTPSessionTest, SeeOtherTurnsAPostIntoAGet) {
    HTTPSession session;
    auto post = request(server_.url("/redirect?status=303&to=/landing"));
    post.method = "POST";
    post.body = "form";
    EXPECT_EQ(session.data(post).body, "landed");
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].method, "GET");
    // A 303 makes the follow-up a GET and drops the POST body.
    EXPECT_EQ(seen()[1].body, "");
}

TEST_F(HTTPSessionTest, RedirectPolicyCanStopAtTheRedirect) {
    std::vector<int64_t> redirects;
    HTTPSession session(HTTPSessionConfiguration::defaultConfiguration(),
                        [&](const HTTPResponse& response, HTTPRequest) -> std::optional<HTTPRequest> {
                            redirects.push_back(response.statusCode);
                            // Returning nullopt stops following. The 307 response itself, with its
                            // body "moved", becomes the result, and only one request reaches the
                            // server.
                            return std::nullopt;
                        });
    const auto result = session.data(request(server_.url("/redirect?status=307&to=/landing")));
    EXPECT_EQ(result.response.statusCode, 307);
    EXPECT_EQ(result.body, "moved");
    EXPECT_EQ(redirects, (std::vector<int64_t>{307}));
    EXPECT_EQ(seen().size(), 1u);
}

TEST_F(HTTPSessionTest, EndlessRedirectsFailAfterTheLimit) {
    auto configuration = HTTPSessionConfiguration::defaultConfiguration();
    configuration.maximumRedirects = 3;
    HTTPSession session(configuration);
    EXPECT_EQ(failureCode([&] { session.data(request(server_.url("/loop"))); }),
              URLError::Code::httpTooManyRedirects);
    // With a limit of 3, the first request and three followed redirects reach the server. The
    // fourth redirect exceeds the limit.
    EXPECT_EQ(seen().size(), 4u);
}

TEST_F(HTTPSessionTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
    // Any of these variables, if used, would send the request to port 1 instead of the test
    // server.
    platform::sys::ScopedEnvironmentValue lower("http_proxy", "http://127.0.0.1:1");
    platform::sys::ScopedEnvironmentValue upper("HTTP_PROXY", "http://127.0.0.1:1");
    platform::sys::ScopedEnvironmentValue all("ALL_PROXY", "http://127.0.0.1:1");
    HTTPSession session;
    EXPECT_EQ(session.data(request(server_.url("/landing"))).body, "landed");
}

TEST_F(HTTPSessionTest, ConfiguredProxyReceivesRequestsForItsScheme) {
    // The loopback server plays the proxy: it sees the absolute target of a proxied request.
    LoopbackServer proxy;
    std::string target;
    proxy.routes().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        // For a proxied request, the request target is the absolute URL, not just the path.
        target = request.target;
        response.set_content("via proxy", "text/plain");
    });
    proxy.start();
    auto configuration = HTTPSessionConfiguration::defaultConfiguration();
    configuration.proxies.http = ProxyServer{"127.0.0.1", proxy.port()};
    HTTPSession session(configuration);
    // The URL's host is not the test server, so the "via proxy" body shows the request went to the
    // configured proxy.
    EXPECT_EQ(session.data(request("http://models.invalid/file.bin")).body, "via proxy");
    EXPECT_EQ(target, "http://models.invalid/file.bin");
}

TEST_F(HTTPSessionTest, ConcurrentRequestsShareOneSession) {
    HTTPSession session;
    std::atomic<int> successes{0};
    std::vector<std::thread> threads;
    // Eight threads each make 10 requests, so all 80 must get the full 30-byte chunked body
    // through the one session.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (session.data(request(server_.url("/chunks"))).body.size() == 30) ++successes;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(successes.load(), 80);
}

}  // namespace
}  // namespace platform::net
