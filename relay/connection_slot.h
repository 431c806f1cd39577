// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

#include "pipes/asio.h"
#include "source_counter.h"

namespace kelomar::relay {

// A place among the relay's open sockets (a connection cap), taken when a
// socket is accepted and given back when the object that holds it, the
// socket's session, is destroyed; and, once the socket's source is known,
// a place among that source's connections. Move-only; must not outlive the
// counts. The counts are shared between threads; a slot itself is used by
// one strand at a time.
class ConnectionSlot {
  public:
    // Takes one place in `count` unless it holds `cap` already.
    static std::optional<ConnectionSlot> take(std::atomic<std::size_t>& count, std::size_t cap) {
        std::size_t taken = count.load(std::memory_order_relaxed);
        do {
            if (taken >= cap) {
                return std::nullopt;
            }
        } while (!count.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed));
        return ConnectionSlot(count);
    }

    ConnectionSlot(ConnectionSlot&& other) noexcept
        : count_(std::exchange(other.count_, nullptr)),
          sources_(std::exchange(other.sources_, nullptr)),
          source_(other.source_) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (count_ != nullptr) {
            count_->fetch_sub(1, std::memory_order_relaxed);
        }
        if (sources_ != nullptr) {
            sources_->give(source_);
        }
    }

    // Counts the socket against `source` in `sources`, instead of any source
    // it was counted against before; false at that source's cap (then it is
    // counted against none).
    bool countSource(SourceCounter& sources, const asio::ip::address& source) {
        if (sources_ != nullptr) {
            std::exchange(sources_, nullptr)->give(source_);
        }
        if (!sources.take(source)) {
            return false;
        }
        sources_ = &sources;
        source_ = source;
        return true;
    }

  private:
    explicit ConnectionSlot(std::atomic<std::size_t>& count) : count_(&count) {}

    std::atomic<std::size_t>* count_;
    SourceCounter* sources_ = nullptr;
    asio::ip::address source_;
};

}  // namespace kelomar::relay
