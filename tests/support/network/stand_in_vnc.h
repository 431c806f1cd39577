// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "pipes/asio.h"

namespace kelomar::test {

// A stand-in for the local VNC server on 127.0.0.1: each accepted connection
// is served by `serve`, with blocking I/O on a thread of its own. The
// destructor closes the listener, shuts every connection down, joins the
// threads and closes the connections.
class StandInVNC {
  public:
    using Serve = std::function<void(tcp::socket&)>;

    explicit StandInVNC(Serve serve) : serve_(std::move(serve)) {
        acceptor_.open(tcp::v4());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind({asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }
    StandInVNC(const StandInVNC&) = delete;
    StandInVNC& operator=(const StandInVNC&) = delete;
    ~StandInVNC() {
        stopping_ = true;
        // Wakes the blocked accept, which close() alone would not.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        boost::system::error_code ignored;
        acceptThread_.join();
        acceptor_.close(ignored);
        std::lock_guard lock(mutex_);
        // Shutting a socket down wakes the thread blocked on it; it is closed
        // only once no thread uses it any more.
        for (tcp::socket& socket : sockets_) {
            socket.shutdown(tcp::socket::shutdown_both, ignored);
        }
        for (std::thread& thread : threads_) {
            thread.join();
        }
        for (tcp::socket& socket : sockets_) {
            socket.close(ignored);
        }
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Connections accepted so far.
    std::size_t accepted() {
        std::lock_guard lock(mutex_);
        return sockets_.size();
    }
    // The most connections open at once, counted at each accept: the new
    // one and those whose peer had not closed. A peer's close reaches the
    // stand-in before any connection that peer opens after it.
    std::size_t mostOpenAtOnce() {
        std::lock_guard lock(mutex_);
        return mostOpen_;
    }

    // Sends a greeting like a real server's first bytes, then relays nothing.
    static Serve greetAndHold(std::string greeting = "RFB 003.008\n") {
        return [greeting](tcp::socket& socket) {
            asio::write(socket, asio::buffer(greeting));
            char byte;
            boost::system::error_code error;
            while (!error) {
                socket.read_some(asio::buffer(&byte, 1), error);
            }
        };
    }

  private:
    // Peeks without waiting, beside whatever thread serves the connection.
    static bool peerIsOpen(tcp::socket& socket) {
        char byte;
        const ssize_t peeked = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    void acceptLoop() {
        while (!stopping_) {
            boost::system::error_code error;
            tcp::socket socket(context_);
            acceptor_.accept(socket, error);
            if (error) {
                continue;
            }
            std::lock_guard lock(mutex_);
            mostOpen_ = std::max(mostOpen_, 1 + static_cast<std::size_t>(std::ranges::count_if(
                                                    sockets_, &StandInVNC::peerIsOpen)));
            tcp::socket& kept = sockets_.emplace_back(std::move(socket));
            threads_.emplace_back([this, &kept] {
                try {
                    serve_(kept);
                } catch (const boost::system::system_error&) {
                    // The agent hung up on the stand-in; that is the test's to judge.
                }
            });
        }
    }

    Serve serve_;
    asio::io_context context_;
    tcp::acceptor acceptor_{context_};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::list<tcp::socket> sockets_;
    std::list<std::thread> threads_;
    std::size_t mostOpen_ = 0;
    std::atomic<bool> stopping_{false};
};

}  // namespace kelomar::test
