// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "pipes/asio.h"

namespace kelomar {

// One read, write, handshake or shutdown on a ByteStream, its caller's
// handler behind one type: the stream's operations are compiled once, out of
// line, instead of once per handler in every file that reads or writes.
// `Buffer` is asio::mutable_buffer for reads, asio::const_buffer for the rest.
//
// It keeps the handler's associated executor, so the handler runs where it
// would have run without it, and whether the handler continues an operation;
// and at most kMaxBuffers of the caller's
// non-empty buffers: a longer sequence is transferred in part, as
// read_some and write_some allow.
//
// Lifetime: owned by the operation until it completes; finish() destroys it
// before it runs the handler, which may start the next operation at once.
// Destroyed unfinished (its context destroyed first), it destroys the handler.
template <typename Buffer>
class PendingOperation {
  public:
    static constexpr std::size_t kMaxBuffers = 16;

    // Takes `handler`, whose signature is void(error_code, std::size_t), or
    // void(error_code) when `kWithBytes` is false, and the first of `buffers`.
    template <bool kWithBytes, typename Handler, typename Buffers>
    static std::unique_ptr<PendingOperation> make(Handler handler, const Buffers& buffers,
                                                  const asio::any_io_executor& fallback);
    template <bool kWithBytes, typename Handler>
    static std::unique_ptr<PendingOperation> make(Handler handler,
                                                  const asio::any_io_executor& fallback) {
        return make<kWithBytes>(std::move(handler), std::array<Buffer, 0>{}, fallback);
    }

    virtual ~PendingOperation() = default;
    PendingOperation(const PendingOperation&) = delete;
    PendingOperation& operator=(const PendingOperation&) = delete;

    std::span<const Buffer> buffers() const { return {buffers_.data(), count_}; }
    // Where the handler runs; taken once, by the operation that runs it.
    asio::any_io_executor takeExecutor() { return std::move(executor_); }
    // Whether the handler continues an operation of its own (a write's next
    // part, say), which Asio may then run without waking another thread.
    bool continuation() const { return continuation_; }

    // Ends `operation` and runs its handler with the result.
    static void finish(std::unique_ptr<PendingOperation> operation,
                       const boost::system::error_code& error, std::size_t bytes) {
        PendingOperation* raw = operation.get();
        raw->complete(std::move(operation), error, bytes);
    }

  protected:
    PendingOperation(asio::any_io_executor executor, bool continuation)
        : executor_(std::move(executor)), continuation_(continuation) {}

  private:
    template <bool kWithBytes, typename Handler>
    class Holding;

    virtual void complete(std::unique_ptr<PendingOperation> self,
                          const boost::system::error_code& error, std::size_t bytes) = 0;

    asio::any_io_executor executor_;
    bool continuation_;
    std::array<Buffer, kMaxBuffers> buffers_{};
    std::size_t count_ = 0;
};

template <typename Buffer>
template <bool kWithBytes, typename Handler>
class PendingOperation<Buffer>::Holding final : public PendingOperation<Buffer> {
  public:
    Holding(Handler handler, asio::any_io_executor executor, bool continuation)
        : PendingOperation<Buffer>(std::move(executor), continuation),
          handler_(std::move(handler)) {}

  private:
    void complete(std::unique_ptr<PendingOperation<Buffer>> self,
                  const boost::system::error_code& error, std::size_t bytes) override {
        Handler handler = std::move(handler_);
        self.reset();
        if constexpr (kWithBytes) {
            std::move(handler)(error, bytes);
        } else {
            std::move(handler)(error);
        }
    }

    Handler handler_;
};

template <typename Buffer>
template <bool kWithBytes, typename Handler, typename Buffers>
std::unique_ptr<PendingOperation<Buffer>> PendingOperation<Buffer>::make(
    Handler handler, const Buffers& buffers, const asio::any_io_executor& fallback) {
    asio::any_io_executor executor = asio::get_associated_executor(handler, fallback);
    const bool continuation = boost_asio_handler_cont_helpers::is_continuation(handler);
    auto operation = std::make_unique<Holding<kWithBytes, Handler>>(
        std::move(handler), std::move(executor), continuation);
    for (auto it = asio::buffer_sequence_begin(buffers), end = asio::buffer_sequence_end(buffers);
         it != end && operation->count_ < kMaxBuffers; ++it) {
        Buffer buffer(*it);
        if (buffer.size() != 0) {
            operation->buffers_[operation->count_++] = buffer;
        }
    }
    return operation;
}

}  // namespace kelomar
