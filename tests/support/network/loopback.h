// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "pipes/asio.h"

namespace kelomar::test {

// One io_context driven by the test's own thread, so a test steps the network
// until what it waits for has happened, never sleeping.
class TestLoop {
  public:
    asio::io_context& context() { return context_; }

    // Runs handlers until `done()` holds; fails the test after `limit`.
    template <typename Predicate>
    bool runUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "timed out waiting";
                return false;
            }
            context_.restart();
            context_.run_one_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Runs every handler that is ready now, and those they make ready.
    void drain() {
        context_.restart();
        context_.poll();
    }

  private:
    asio::io_context context_;
};

// A connected pair of TCP sockets on 127.0.0.1.
struct SocketPair {
    explicit SocketPair(asio::io_context& context) : near(context), far(context) {
        tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
        far.connect(acceptor.local_endpoint());
        near = acceptor.accept();
    }
    tcp::socket near;
    tcp::socket far;
};

}  // namespace kelomar::test
