// SPDX-License-Identifier: Apache-2.0
#include "pipes/byte_stream.h"

namespace kelomar {

namespace {

// The one handler type the streams' operations are compiled for: it runs the
// pending operation's own handler, on that handler's executor.
template <typename Buffer>
class Resume {
  public:
    using executor_type = asio::any_io_executor;

    // The executor and the flag are read before the pointer is moved. Members initialize in
    // declaration order, so operation_ must stay declared last.
    explicit Resume(std::unique_ptr<PendingOperation<Buffer>> operation)
        : executor_(operation->takeExecutor()),
          continuation_(operation->continuation()),
          operation_(std::move(operation)) {}

    executor_type get_executor() const noexcept { return executor_; }

    // Handshakes without buffered bytes, shutdowns and teardowns complete with an error code
    // alone. The default of 0 lets this one call operator serve them as well as reads and writes.
    void operator()(const boost::system::error_code& error, std::size_t bytes = 0) {
        PendingOperation<Buffer>::finish(std::move(operation_), error, bytes);
    }

    // Asio's hook (found by argument-dependent lookup) for what the
    // handler says of itself.
    friend bool asio_handler_is_continuation(Resume* resume) { return resume->continuation_; }

  private:
    // Kept here because takeExecutor() moves it out of the operation, and Asio may ask for it at
    // any time until the handler runs.
    executor_type executor_;
    bool continuation_;
    std::unique_ptr<PendingOperation<Buffer>> operation_;
};

template <typename Buffer>
Resume(std::unique_ptr<PendingOperation<Buffer>>) -> Resume<Buffer>;

}  // namespace

void ByteStream::readSome(std::unique_ptr<PendingOperation<asio::mutable_buffer>> operation) {
    // Taken before the move empties `operation`. The span stays valid afterwards, since it points
    // into the heap object, which changes owner but not address and lives until the handler is
    // called or destroyed.
    const auto buffers = operation->buffers();
    Resume resume(std::move(operation));
    if (Tls* secured = tls()) {
        secured->async_read_some(buffers, std::move(resume));
    } else {
        std::get<Plain>(stream_).async_read_some(buffers, std::move(resume));
    }
}

void ByteStream::writeSome(std::unique_ptr<PendingOperation<asio::const_buffer>> operation) {
    const auto buffers = operation->buffers();
    Resume resume(std::move(operation));
    if (Tls* secured = tls()) {
        secured->async_write_some(buffers, std::move(resume));
    } else {
        std::get<Plain>(stream_).async_write_some(buffers, std::move(resume));
    }
}

void ByteStream::handshake(asio::ssl::stream_base::handshake_type side,
                           std::unique_ptr<PendingOperation<asio::const_buffer>> operation) {
    // Empty when the caller passed no buffered bytes. The handshake then reads everything from the
    // socket, and the byte count of 0 is dropped by an operation made without one.
    const auto buffered = operation->buffers();
    tls()->async_handshake(side, buffered, Resume(std::move(operation)));
}

void ByteStream::shutdown(std::unique_ptr<PendingOperation<asio::const_buffer>> operation) {
    tls()->async_shutdown(Resume(std::move(operation)));
}

void ByteStream::teardown(beast::role_type role,
                          std::unique_ptr<PendingOperation<asio::const_buffer>> operation) {
    using beast::websocket::async_teardown;
    // The variant is resolved here because the two streams end differently: TLS has its own
    // closing exchange, plain TCP only the socket's shutdown.
    if (Tls* secured = tls()) {
        async_teardown(role, *secured, Resume(std::move(operation)));
    } else {
        async_teardown(role, std::get<Plain>(stream_), Resume(std::move(operation)));
    }
}

}  // namespace kelomar
