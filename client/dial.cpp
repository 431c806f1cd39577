// SPDX-License-Identifier: Apache-2.0
#include "client/dial.h"

#include <deque>
#include <optional>
#include <utility>

#include "pipes/framed_tcp_pipe.h"
#include "pipes/web_socket_pipe.h"

namespace kelomar::client {
namespace {

using Done = std::function<void(std::variant<DialledPipe, TransportError>)>;

// The endpoint of a service found; a link-local IPv6 address means nothing
// without the interface it was found on.
std::optional<tcp::endpoint> endpointOf(const FoundService& service) {
    boost::system::error_code error;
    // Takes a literal address, not a name; a service whose address does not parse is passed over
    // by onFound().
    asio::ip::address address = asio::ip::make_address(service.address, error);
    if (error) {
        return std::nullopt;
    }
    if (address.is_v6() && address.to_v6().is_link_local()) {
        asio::ip::address_v6 scoped = address.to_v6();
        // For example, fe80::1 found on interface 3 gets scope 3, so the system knows which link
        // to send on.
        scoped.scope_id(service.interface);
        address = scoped;
    }
    return tcp::endpoint(address, service.port);
}

// One attempt at the computer's LAN listener, found by name or by DNS-SD,
// all under one time limit.
class LanAttempt : public std::enable_shared_from_this<LanAttempt> {
  public:
    // done_ doubles as the mark of a running attempt: it is set here and emptied by finish(), and
    // late handlers test it.
    LanAttempt(asio::any_io_executor executor, Done done)
        : executor_(executor),
          resolver_(executor),
          socket_(executor),
          timer_(executor),
          done_(std::move(done)) {}

    void resolve(const std::string& host, const std::string& port,
                 std::chrono::milliseconds limit) {
        // Armed before the lookup, so one limit covers both steps: with 1000 ms, a lookup of 700
        // ms leaves 300 ms to connect.
        arm(limit);
        resolver_.async_resolve(
            host, port, [self = shared_from_this()](const auto& error, const auto& found) {
                // Without this check async_connect would reopen the socket that finish() has
                // closed.
                if (!self->done_) {
                    return;  // the limit passed meanwhile
                }
                if (error) {
                    self->fail();
                    return;
                }
                // Tries the resolved endpoints in turn and reports once, with success or with the
                // last error.
                asio::async_connect(self->socket_, found,
                                    [self](const auto& connectError, const tcp::endpoint&) {
                                        self->onConnect(connectError);
                                    });
            });
    }

    void find(std::unique_ptr<ServiceBrowser> browser, std::string hostId,
              std::chrono::milliseconds limit) {
        arm(limit);
        hostId_ = std::move(hostId);
        browser_ = std::move(browser);
        // The browser belongs to this attempt, so its callback holds a weak pointer: a shared one
        // would form a cycle. The callback touches no member and posts to the executor, where the
        // rest of the state is used.
        const bool browsing = browser_->browse(
            [weak = weak_from_this(), executor = executor_](const FoundService& service) {
                asio::post(executor, [weak, service] {
                    if (auto self = weak.lock()) {
                        self->onFound(service);
                    }
                });
            });
        // The failure is posted, not called, because a Dial promises that `done` never runs inside
        // the call.
        if (!browsing) {
            // Nothing will be found: no reason to wait out the limit.
            asio::post(executor_, [self = shared_from_this()] { self->fail(); });
        }
    }

  private:
    void arm(std::chrono::milliseconds limit) {
        timer_.expires_after(limit);
        // The handler's shared pointer keeps the attempt alive while a browse waits with no
        // connect pending. A cancelled wait arrives with an error and does nothing.
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) {
                self->fail();
            }
        });
    }

    void onFound(const FoundService& service) {
        // Services of other computers on the same network are dropped here, as are results posted
        // before finish() ran.
        if (!done_ || service.hostId != hostId_) {
            return;
        }
        if (const auto endpoint = endpointOf(service)) {
            candidates_.push_back(*endpoint);
            connectNext();
        }
    }

    // Connects to one candidate at a time, since there is one socket. The candidate stays at the
    // front until it fails; services found meanwhile queue behind it. With the queue empty the
    // attempt waits for another service or for the limit.
    void connectNext() {
        if (connecting_ || candidates_.empty()) {
            return;
        }
        connecting_ = true;
        socket_.async_connect(candidates_.front(),
                              [self = shared_from_this()](const boost::system::error_code& error) {
                                  self->connecting_ = false;
                                  // finish() resets browser_, so an error without a browser means
                                  // that the attempt is over and no further candidate may be
                                  // tried.
                                  if (error && self->browser_) {
                                      // Another address of the same computer may answer.
                                      self->candidates_.pop_front();
                                      boost::system::error_code ignored;
                                      // Closed so that the next connect opens it anew for its own
                                      // protocol: a socket opened for IPv6 cannot serve an IPv4
                                      // candidate.
                                      self->socket_.close(ignored);
                                      self->connectNext();
                                      return;
                                  }
                                  self->onConnect(error);
                              });
    }

    void onConnect(const boost::system::error_code& error) {
        if (error) {
            fail();
            return;
        }
        // If the limit passed first, finish() ignores this result, and the new pipe goes away with
        // the connection it took over.
        finish(DialledPipe{std::make_shared<FramedTCPPipe>(std::move(socket_)), Route::lan});
    }

    // A failed lookup, a refused connection and a passed limit all become the same error, as
    // callers need to know just that the LAN gave no pipe.
    void fail() { finish(TransportError(TransportError::Kind::notFoundOnLAN)); }

    // Reports once; whatever is still pending then ends unheard.
    void finish(std::variant<DialledPipe, TransportError> result) {
        if (!done_) {
            return;
        }
        timer_.cancel();
        resolver_.cancel();
        boost::system::error_code ignored;
        // After a success the socket has already moved into the pipe, so this closes an empty one
        // and leaves the connection alone.
        socket_.close(ignored);
        browser_.reset();
        // done_ is emptied before the call, so anything the callback sets off finds the attempt
        // already finished.
        std::exchange(done_, nullptr)(std::move(result));
    }

    asio::any_io_executor executor_;
    tcp::resolver resolver_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::unique_ptr<ServiceBrowser> browser_;
    std::string hostId_;
    std::deque<tcp::endpoint> candidates_;
    bool connecting_ = false;
    Done done_;
};

}  // namespace

// The Dial can be used many times: a call makes its own LanAttempt, which its pending handlers
// then keep alive.
Dial lanDial(std::string host, std::string port, std::chrono::milliseconds limit) {
    return [host = std::move(host), port = std::move(port), limit](auto executor, auto done) {
        std::make_shared<LanAttempt>(executor, std::move(done))->resolve(host, port, limit);
    };
}

Dial discoveredLanDial(MakeBrowser makeBrowser, std::string hostId,
                       std::chrono::milliseconds limit) {
    return [makeBrowser = std::move(makeBrowser), hostId = std::move(hostId), limit](auto executor,
                                                                                     auto done) {
        // A fresh browser per dial, because finish() destroys the one it used.
        std::make_shared<LanAttempt>(executor, std::move(done))->find(makeBrowser(), hostId, limit);
    };
}

// Reports a pipe without having reached the relay, so an unreachable relay shows up later through
// the pipe's events and not as a TransportError from this Dial.
Dial relayDial(std::string url, asio::ssl::context& tls) {
    return [url = std::move(url), &tls](auto executor, auto done) {
        auto pipe = std::make_shared<WebSocketPipe>(executor, url, std::nullopt, tls);
        // The pipe connects when started; its result comes as its events.
        asio::post(executor, [pipe, done = std::move(done)] {
            done(DialledPipe{pipe, Route::relay});
        });
    };
}

Dial lanThenRelay(Dial lan, Dial relay) {
    return [lan = std::move(lan), relay = std::move(relay)](auto executor, auto done) {
        // The relay is not tried until the LAN attempt has failed, which can take that attempt's
        // whole limit. `relay` is captured by value because the outer Dial may be gone by then.
        lan(executor, [executor, relay, done = std::move(done)](auto result) {
            if (std::holds_alternative<DialledPipe>(result)) {
                done(std::move(result));
            } else {
                relay(executor, std::move(done));
            }
        });
    };
}

}  // namespace kelomar::client
