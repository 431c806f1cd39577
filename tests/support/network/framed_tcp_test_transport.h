// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

#include "common/bytes.h"
#include "pipes/asio.h"

namespace kelomar::test {

// A test client's way to the agent's LAN port: blocking TCP, one message per
// 2-byte-length frame. A read waits at most 10 seconds, then fails the test.
// One thread may write while another reads. Not copyable.
class FramedTcpTestTransport {
  public:
    static constexpr std::chrono::seconds kReadLimit{10};

    // Where the agent listens: `port` on a loopback address.
    struct Target {
        Target(std::uint16_t agentPort, asio::ip::address from = asio::ip::address_v4::loopback())
            : port(agentPort), host(std::move(from)) {}
        std::uint16_t port;
        asio::ip::address host;
    };

    // Connects; throws boost::system::system_error when nothing accepts.
    explicit FramedTcpTestTransport(const Target& target) : socket_(context_) {
        socket_.connect({target.host, target.port});
        socket_.set_option(tcp::no_delay(true));
        const timeval limit{.tv_sec = kReadLimit.count(), .tv_usec = 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    // One message in one frame, as it is: no encryption. Throws
    // boost::system::system_error when the agent hangs up.
    void writeMessage(ByteView message) {
        const std::uint8_t length[2] = {static_cast<std::uint8_t>(message.size() >> 8),
                                        static_cast<std::uint8_t>(message.size())};
        const std::array<asio::const_buffer, 2> frame{asio::buffer(length),
                                                      asio::buffer(message.data(), message.size())};
        asio::write(socket_, frame);
    }

    // The next frame's message. Throws boost::system::system_error when the
    // agent hangs up or the read times out.
    Bytes readMessage() {
        std::uint8_t length[2];
        asio::read(socket_, asio::buffer(length));
        Bytes message(std::size_t{length[0]} << 8 | length[1]);
        asio::read(socket_, asio::buffer(message));
        return message;
    }

    // True when the agent closes the connection (whatever it sent before is
    // discarded); false when it is still open after the read time-out, even
    // if it kept sending.
    bool closedByAgent() {
        const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
        std::array<std::uint8_t, 4096> discarded;
        boost::system::error_code error;
        while (!error && std::chrono::steady_clock::now() < deadline) {
            socket_.read_some(asio::buffer(discarded), error);
        }
        return error == asio::error::eof || error == asio::error::connection_reset;
    }

    void close() { socket_.close(); }
    // Drops the connection without a word to the agent, as a phone that
    // left the network does: repair mode makes the close send neither FIN
    // nor RST. It waits for what was sent to be acknowledged first, or that
    // acknowledgement, meeting no socket, would draw a reset at once. False
    // when that is not allowed here (it needs CAP_NET_ADMIN).
    bool vanish() {
        const int fd = socket_.native_handle();
        for (int wait = 0; wait < 1000; ++wait) {
            tcp_info info{};
            socklen_t size = sizeof info;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
                info.tcpi_unacked == 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int on = 1;
        if (::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0) {
            return false;
        }
        socket_.close();
        return true;
    }

    tcp::socket& socket() { return socket_; }

  private:
    asio::io_context context_;
    tcp::socket socket_;
};

}  // namespace kelomar::test
