#include "tests/support/LoopbackServer.hpp"

#include <stdexcept>

namespace tessaphone::testing {

LoopbackServer::LoopbackServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
}

LoopbackServer::~LoopbackServer() {
    stop();
}

void LoopbackServer::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already listens (connections wait in its backlog); wait until the accept loop runs so
    // that stop() reaches it.
    while (!server_.is_running())
        std::this_thread::yield();
}

void LoopbackServer::stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
}

void LoopbackServer::restart() {
    stop();
    if (!server_.bind_to_port("127.0.0.1", port_))
        throw std::runtime_error("cannot bind the loopback port again");
    start();
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackServer::localhostURL(const std::string& path) const {
    return "http://localhost:" + std::to_string(port_) + path;
}

}  // namespace tessaphone::testing
