// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "common/bytes.h"
#include "noise/noise_initiator.h"
#include "pairing/pairing_info.h"
#include "pipes/asio.h"

namespace kelomar::test {

// A paired client with blocking I/O for tests: connects to the agent's LAN
// port, runs the initiator side of the handshake and then sends and receives
// transport messages in 2-byte-length frames.
class TestClient {
  public:
    // Connects to `host`:`port` (a loopback address) as a client paired
    // through `pairing`.
    TestClient(std::uint16_t port, const PairingInfo& pairing,
               const asio::ip::address& host = asio::ip::address_v4::loopback())
        : socket_(context_),
          initiator_(X25519PrivateKey::generate(), publicKeyOf(pairing),
                     SecretBytes::copyOf(pairing.psk)) {
        socket_.connect({host, port});
        socket_.set_option(tcp::no_delay(true));
        // A read that would wait for ever fails the test instead.
        const timeval limit{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    // Sends message 1 around `hello` and returns the server hello. Throws
    // NoiseFailure, or boost::system::system_error when the agent hangs up.
    std::string handshake(std::string_view hello) {
        writeFrame(initiator_.writeHello(asBytes(hello)));
        NoiseInitiator::ServerHello reply = initiator_.readServerHello(readFrame());
        session_ = std::move(reply.session);
        return toString(reply.payload);
    }

    void send(ByteView plaintext) { writeFrame(session_->send.encrypt(plaintext, {})); }
    // Answers the VNC server's greeting as a viewer does: the first transport
    // message, which proves the session to the agent.
    void prove() { send(asBytes("RFB 003.008\n")); }
    // The next chunk from the VNC server.
    Bytes receive() { return session_->receive.decrypt(readFrame(), {}); }

    void writeFrame(ByteView message) {
        const std::uint8_t length[2] = {static_cast<std::uint8_t>(message.size() >> 8),
                                        static_cast<std::uint8_t>(message.size())};
        const std::array<asio::const_buffer, 2> frame{asio::buffer(length),
                                                      asio::buffer(message.data(), message.size())};
        asio::write(socket_, frame);
    }

    Bytes readFrame() {
        std::uint8_t length[2];
        asio::read(socket_, asio::buffer(length));
        Bytes message(std::size_t{length[0]} << 8 | length[1]);
        asio::read(socket_, asio::buffer(message));
        return message;
    }

    // True when the agent closes the connection (whatever it sent before is
    // discarded); false when it is still open after the read time-out.
    bool closedByAgent() {
        std::array<std::uint8_t, 4096> discarded;
        boost::system::error_code error;
        while (!error) {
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

    // The agent's public key as a pairing carries it.
    static X25519PublicKey publicKeyOf(const PairingInfo& pairing) {
        X25519PublicKey key{};
        std::copy(pairing.hostPublicKey.begin(), pairing.hostPublicKey.end(), key.begin());
        return key;
    }

  private:
    asio::io_context context_;
    tcp::socket socket_;
    NoiseInitiator initiator_;
    std::optional<NoiseSession> session_;
};

}  // namespace kelomar::test
