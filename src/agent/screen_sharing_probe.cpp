// SPDX-License-Identifier: Apache-2.0
#include "agent/screen_sharing_probe.h"

#include <memory>

namespace kelomar {
namespace {

// Races a loopback connect against a timer. Both handlers run on the queue and share one Probe,
// which lives until the two have run. Whichever comes first calls finish, and the done flag turns
// the other away; it is a plain bool, so the queue must run one handler at a time.
struct Probe {
    explicit Probe(asio::any_io_executor queue) : socket(queue), timer(queue) {}

    void finish(bool reachable) {
        if (done) {
            return;
        }
        done = true;
        // Closing aborts a connect still pending after the timeout; its handler then calls finish
        // again and returns at done.
        boost::system::error_code ignored;
        socket.close(ignored);
        timer.cancel();
        completion(reachable);
    }

    tcp::socket socket;
    asio::steady_timer timer;
    std::function<void(bool)> completion;
    bool done = false;
};

}  // namespace

void probeScreenSharing(asio::any_io_executor queue, std::uint16_t port,
                        std::chrono::milliseconds timeout, std::function<void(bool)> completion) {
    // Started on the queue itself: the connection may complete there before
    // the caller's thread would have set the timer.
    asio::post(queue, [queue, port, timeout, completion = std::move(completion)]() mutable {
        auto probe = std::make_shared<Probe>(queue);
        probe->completion = std::move(completion);
        probe->socket.async_connect(
            {asio::ip::address_v4::loopback(), port},
            [probe](const boost::system::error_code& error) { probe->finish(!error); });
        probe->timer.expires_after(timeout);
        probe->timer.async_wait([probe](const boost::system::error_code& error) {
            if (!error) {
                probe->finish(false);
            }
        });
    });
}

}  // namespace kelomar
