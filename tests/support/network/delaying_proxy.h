// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "pipes/asio.h"

namespace kelomar::test {

// A TCP proxy on 127.0.0.1 in front of a server on 127.0.0.1:`upstreamPort`
// that passes every chunk it reads, either way, `delay` after it came, in
// order: a slow network, for a test that needs one side's answers late.
// When either side ends, both are closed, and chunks not yet passed are
// dropped.
//
// Threading: serves on a thread of its own; port() from any thread.
// Lifetime: the destructor stops it and drops its connections.
class DelayingProxy {
  public:
    DelayingProxy(std::uint16_t upstreamPort, std::chrono::milliseconds delay);
    ~DelayingProxy();

    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    void accept();

    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::uint16_t port_;
    std::uint16_t upstreamPort_;
    std::chrono::milliseconds delay_;
    std::thread thread_;
};

}  // namespace kelomar::test
