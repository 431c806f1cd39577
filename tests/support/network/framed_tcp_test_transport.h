// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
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
        const auto deadline = Clock::now() + kReadLimit;
        std::uint8_t length[2];
        readExactly(asio::buffer(length), deadline);
        Bytes message(std::size_t{length[0]} << 8 | length[1]);
        readExactly(asio::buffer(message), deadline);
        return message;
    }

    // True when the agent closes the connection (whatever it sent before is
    // discarded); false when it is still open after the read time-out, even
    // if it kept sending.
    bool closedByAgent() {
        const auto deadline = Clock::now() + kReadLimit;
        std::array<std::uint8_t, 4096> discarded;
        boost::system::error_code error;
        while (!error) {
            if (!readableBy(deadline)) {
                return false;
            }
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
    using Clock = std::chrono::steady_clock;

    // Whether the socket has something to read (bytes, an end) by
    // `deadline`. Asio's blocking reads wait on without limit when a
    // receive time-out expires, so the limit is kept here.
    bool readableBy(Clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd readable{socket_.native_handle(), POLLIN, 0};
            // An error other than an interruption is left to the read to report.
            const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
            if (ready > 0 || (ready < 0 && errno != EINTR)) {
                return true;
            }
        }
    }

    // Fills `into`; throws boost::system::system_error when the agent hangs
    // up, or with asio::error::timed_out at `deadline`.
    void readExactly(asio::mutable_buffer into, Clock::time_point deadline) {
        while (into.size() > 0) {
            if (!readableBy(deadline)) {
                throw boost::system::system_error(asio::error::timed_out);
            }
            into += socket_.read_some(into);
        }
    }

    asio::io_context context_;
    tcp::socket socket_;
};

}  // namespace kelomar::test
