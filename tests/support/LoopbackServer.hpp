#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>
#include <thread>

namespace tessaphone::testing {

/// A cpp-httplib server on 127.0.0.1 with an ephemeral port, run on its own thread.
///
/// Register routes on `routes()` first, then call `start()`; the destructor stops the server and joins
/// its thread. Handlers that block (to hold a body back, say) must be released before destruction.
///
///     LoopbackServer server;
///     server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
///         res.set_content("hi", "text/plain");
///     });
///     server.start();
///     fetch(server.url("/hello"));   // "http://127.0.0.1:<port>/hello"
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& routes() { return server_; }

    /// Starts serving; returns once the server accepts connections.
    void start();
    void stop();
    /// Serves again on the same port after `stop()`, as a server that was
    /// down comes back; returns once it accepts connections.
    void restart();

    int port() const { return port_; }
    /// "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;
    /// "http://localhost:<port>" followed by `path`: the same server under another host name.
    std::string localhostURL(const std::string& path = "") const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace tessaphone::testing
