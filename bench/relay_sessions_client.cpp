// SPDX-License-Identifier: Apache-2.0
// Drives sessions in parallel through a kelomar-relay, playing both the host
// agent and its clients but sealing nothing, so that what is measured is the
// relay: one host control connection, SESSIONS clients, each joined by its
// data connection, then every data connection sends BYTES to its client in
// 65,535-byte binary messages (the agent's largest sealed chunk) as fast as
// the relay takes them, all sessions at once. Prints one line of key=value
// pairs: the total throughput, the slowest and fastest session, and this
// program's own CPU time (it runs on the same machine as the relay).
//
// The host's control and data connections go to PORT, the clients to
// CLIENT_PORT (default: PORT): another node of a cluster, through which every
// session is then forwarded to the node holding the host.
//
// Usage: relay_sessions_client PORT SESSIONS BYTES [CLIENT_PORT]
#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "pipes/asio.h"

namespace kelomar {
namespace {

namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using Socket = websocket::stream<tcp::socket>;

constexpr std::size_t kMessage = 65'535;
constexpr auto kHostVisibleLimit = std::chrono::seconds(10);
constexpr auto kHostVisibleRetry = std::chrono::milliseconds(20);

// A blocking WebSocket to the relay at 127.0.0.1:`port`; throws on failure.
std::unique_ptr<Socket> open(asio::io_context& context, std::uint16_t port,
                             const std::string& target, const std::string& token = {}) {
    auto socket = std::make_unique<Socket>(context);
    beast::get_lowest_layer(*socket).connect({asio::ip::address_v4::loopback(), port});
    beast::get_lowest_layer(*socket).set_option(tcp::no_delay(true));
    if (!token.empty()) {
        socket->set_option(websocket::stream_base::decorator(
            [bearer = "Bearer " + token](websocket::request_type& request) {
                request.set(beast::http::field::authorization, bearer);
            }));
    }
    socket->handshake("127.0.0.1", target);
    socket->binary(true);
    // As the agent sends: each message one frame.
    socket->auto_fragment(false);
    return socket;
}

std::string sessionOf(const beast::flat_buffer& announcement) {
    return nlohmann::json::parse(beast::buffers_to_string(announcement.data()))["session"];
}

// A node registers its host in the cluster's registry a moment after the
// control connection opens, and until then another node refuses the host's
// clients (4404). Opens clients at `clientPort` until one is announced on
// `control`, then joins it and closes both ends, so that every session after
// it reaches the host.
void awaitHost(asio::io_context& context, Socket& control, std::uint16_t port,
               std::uint16_t clientPort, const bench::BenchHost& host) {
    beast::flat_buffer announcement;
    std::optional<boost::system::error_code> announced;
    control.async_read(announcement, [&](const boost::system::error_code& error, std::size_t) {
        announced = error;
    });
    const auto deadline = Clock::now() + kHostVisibleLimit;
    while (Clock::now() < deadline) {
        auto client = open(context, clientPort, "/v1/connect?id=" + host.hostId);
        beast::flat_buffer refusal;
        bool closed = false;
        client->async_read(refusal,
                           [&](const boost::system::error_code&, std::size_t) { closed = true; });
        context.restart();
        while (!announced && !closed) {
            context.run_one();
        }
        if (announced) {
            if (*announced) {
                throw boost::system::system_error(*announced);
            }
            open(context, port,
                 "/v1/accept?id=" + host.hostId + "&session=" + sessionOf(announcement),
                 host.token);
            beast::get_lowest_layer(*client).close();  // ends the pending read too
            context.restart();
            while (!closed) {
                context.run_one();
            }
            return;
        }
        std::this_thread::sleep_for(kHostVisibleRetry);
    }
    throw std::runtime_error("the host never became reachable through the client port");
}

struct Session {
    std::unique_ptr<Socket> client;
    std::unique_ptr<Socket> data;
    double seconds = 0;
};

void send(Socket& data, std::uint64_t bytes) {
    std::vector<std::uint8_t> message(kMessage);
    randombytes_buf(message.data(), message.size());
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t size = std::min<std::uint64_t>(left, message.size());
        data.write(asio::buffer(message.data(), size));
        left -= size;
    }
}

void receive(Socket& client, std::uint64_t bytes) {
    beast::flat_buffer buffer;
    for (std::uint64_t received = 0; received < bytes;) {
        received += client.read(buffer);
        buffer.clear();
    }
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int run(std::uint16_t port, std::uint16_t clientPort, int count, std::uint64_t bytes) {
    // Only for the sockets' executor: every call blocks but awaitHost's.
    asio::io_context context;
    const bench::BenchHost host = bench::newBenchHost();
    auto control = open(context, port, "/v1/host?id=" + host.hostId, host.token);
    if (clientPort != port) {
        awaitHost(context, *control, port, clientPort, host);
    }
    std::vector<Session> sessions(count);
    for (Session& session : sessions) {
        session.client = open(context, clientPort, "/v1/connect?id=" + host.hostId);
        beast::flat_buffer announcement;
        control->read(announcement);
        session.data = open(context, port,
                            "/v1/accept?id=" + host.hostId + "&session=" + sessionOf(announcement),
                            host.token);
    }
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    std::vector<std::jthread> threads;
    for (Session& session : sessions) {
        threads.emplace_back([&session, bytes] { send(*session.data, bytes); });
        threads.emplace_back([&session, bytes, start] {
            receive(*session.client, bytes);
            session.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        });
    }
    threads.clear();  // joins
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto [slowest, fastest] = std::minmax_element(
        sessions.begin(), sessions.end(),
        [](const Session& a, const Session& b) { return a.seconds > b.seconds; });
    std::printf("mbps=%.1f slowest_mbps=%.1f fastest_mbps=%.1f client_cpu_s=%.3f\n",
                count * bytes / seconds / 1e6, bytes / slowest->seconds / 1e6,
                bytes / fastest->seconds / 1e6, cpuSeconds() - cpuBefore);
    return 0;
}

template <typename Number>
std::optional<Number> number(const char* text) {
    Number value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end && value > 0 ? std::optional<Number>(value)
                                                            : std::nullopt;
}

}  // namespace
}  // namespace kelomar

int main(int argc, char** argv) {
    using namespace kelomar;
    const bool valid = argc == 4 || argc == 5;
    const auto port = valid ? number<std::uint16_t>(argv[1]) : std::nullopt;
    const auto sessions = valid ? number<int>(argv[2]) : std::nullopt;
    const auto bytes = valid ? number<std::uint64_t>(argv[3]) : std::nullopt;
    const auto clientPort = argc == 5 ? number<std::uint16_t>(argv[4]) : port;
    if (!port || !sessions || !bytes || !clientPort || sodium_init() < 0) {
        std::fprintf(stderr, "usage: relay_sessions_client PORT SESSIONS BYTES [CLIENT_PORT]\n");
        return 2;
    }
    try {
        return run(*port, *clientPort, *sessions, *bytes);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "relay_sessions_client: %s\n", failure.what());
        return 1;
    }
}
