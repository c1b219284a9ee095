#include "tests/support/LoopbackServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tessaphone::testing {

namespace {

/// Whether a TCP connection to 127.0.0.1:`port` is accepted (the probe closes it at once).
bool acceptsConnections(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return accepted;
}

}  // namespace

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
    // that stop() reaches it, and until a connection to the port is taken, so that a caller never meets
    // a refused connection once this returns. The bound is for a server that cannot listen at all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!server_.is_running() || !acceptsConnections(port_)) {
        if (std::chrono::steady_clock::now() > deadline) {
            server_.stop();
            thread_.join();
            throw std::runtime_error("the loopback server does not accept connections");
        }
        std::this_thread::yield();
    }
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
