// SPDX-License-Identifier: Apache-2.0
#include "pipes/framed_tcp_pipe.h"

#include <algorithm>
#include <cstring>

#include "pipes/system_error.h"
#include "pipes/tcp_options.h"

namespace kelomar {

// Carries whole messages over a connected TCP socket by putting a two-byte length before each one.
// Incoming bytes gather in one buffer: a receive cuts finished frames out of it and starts a
// socket read only when it holds none, going round through onRead until one is complete. Outgoing
// messages wait in sends_, whose front entry is the one being written; onWritten takes it off and
// starts the next. No state is locked, so calls belong on the socket's executor.
FramedTCPPipe::FramedTCPPipe(tcp::socket socket, TcpKeepAlive keepAlive)
    : keepAlive_(keepAlive), socket_(std::move(socket)) {}

void FramedTCPPipe::start(EventHandler handler) {
    eventHandler_ = std::move(handler);
    const boost::system::error_code error = applyTcpOptions(socket_, keepAlive_);
    const TransportEvent event =
        error ? TransportEvent::failed(transportErrorFrom(error)) : TransportEvent::ready();
    // Posted so that the handler does not run inside start(). The weak reference lets a pipe
    // released in the meantime drop the event.
    asio::post(socket_.get_executor(), [weak = weak_from_this(), event] {
        if (auto self = weak.lock()) {
            self->report(event);
        }
    });
}

void FramedTCPPipe::report(const TransportEvent& event) {
    // Empty before start() and after a final event: if the socket options fail and close()
    // follows, the second `failed` goes unheard.
    if (!eventHandler_) {
        return;
    }
    if (event.kind == TransportEvent::Kind::failed) {
        // A final event is the last one the handler hears.
        std::exchange(eventHandler_, nullptr)(event);
    } else {
        eventHandler_(event);
    }
}

void FramedTCPPipe::receive(ReceiveHandler handler) {
    // One frame, copied out; any frames behind it stay for the next receive.
    receiveFrames(
        1,
        [handler = std::move(handler)](std::optional<TransportError> error,
                                       std::span<MessageView> messages) {
            if (error) {
                handler({std::move(error), {}});
            } else {
                // A call without an error carries at least one view, so index 0 exists.
                handler({std::nullopt, Bytes(messages[0].begin(), messages[0].end())});
            }
        },
        true);
}

void FramedTCPPipe::receiveBatch(BatchHandler handler) {
    receiveFrames(kAll, std::move(handler), true);
}

void FramedTCPPipe::receiveFrames(std::size_t limit, BatchHandler handler, bool posted) {
    if (closed_) {
        asio::post(socket_.get_executor(), [handler = std::move(handler)] {
            handler(TransportError(TransportError::Kind::closed), {});
        });
        return;
    }
    if (!readBuffer_) {
        readBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBufferSize);
    }
    // Ends the life of the views handed out last; from here on their bytes may be moved or
    // overwritten.
    batch_.clear();
    std::size_t next = readBegin_;
    // With 00 03 41 42 43 00 05 buffered, the first pass takes the three-byte body and sets `next`
    // to 5; the second reads length 5, finds 0 bytes behind it and stops, leaving that header for
    // later.
    while (batch_.size() < limit && readEnd_ - next >= 2) {
        const std::size_t length = std::size_t{readBuffer_[next]} << 8 | readBuffer_[next + 1];
        if (readEnd_ - next - 2 < length) {
            break;
        }
        batch_.emplace_back(&readBuffer_[next + 2], length);
        next += 2 + length;
    }
    if (!batch_.empty()) {
        readBegin_ = next;
        // onRead already runs from the executor and may call the handler directly; a receive call
        // may not, as its caller is still on the stack.
        if (!posted) {
            handler(std::nullopt, batch_);
            return;
        }
        asio::post(socket_.get_executor(), [weak = weak_from_this(), handler = std::move(handler)] {
            if (auto self = weak.lock()) {
                handler(std::nullopt, self->batch_);
            }
        });
        return;
    }
    // What came before was handed out: at most the start of a frame is left.
    // It moves to the front only when the rest of it would not fit behind it.
    const std::size_t partial = readEnd_ - readBegin_;
    // With fewer than two bytes the length is unknown, so the largest is assumed. Example: the
    // buffer holds 131,074 bytes; at readBegin_ 131,000 only 74 remain, so a 100-byte message (102
    // with its header) is moved while a 50-byte one stays.
    const std::size_t frameSize =
        partial < 2 ? 2 + kMaxMessage
                    : 2 + (std::size_t{readBuffer_[readBegin_]} << 8 | readBuffer_[readBegin_ + 1]);
    if (partial == 0 || kReadBufferSize - readBegin_ < frameSize) {
        std::memmove(readBuffer_.get(), &readBuffer_[readBegin_], partial);
        readEnd_ = partial;
        readBegin_ = 0;
    }
    // There is always room here, because an unfinished frame is shorter than frameSize, which now
    // fits. An empty buffer would read 0 bytes, which onRead takes for the end.
    socket_.async_read_some(asio::buffer(&readBuffer_[readEnd_], kReadBufferSize - readEnd_),
                            [weak = weak_from_this(), limit, handler = std::move(handler)](
                                const boost::system::error_code& error, std::size_t size) mutable {
                                if (auto self = weak.lock()) {
                                    self->onRead(error, size, limit, std::move(handler));
                                }
                            });
}

void FramedTCPPipe::onRead(const boost::system::error_code& error, std::size_t size,
                           std::size_t limit, BatchHandler handler) {
    if (size == 0) {
        handler(transportErrorFrom(error ? error : asio::error::eof), {});
        return;
    }
    readEnd_ += size;
    receiveFrames(limit, std::move(handler), false);
}

void FramedTCPPipe::send(Bytes message, SendCompletion completion) {
    // The view stays valid once the message has moved into the queue: its
    // bytes do not move with it.
    const ByteView view(message);
    enqueue({&view, 1}, std::move(message), std::move(completion));
}

void FramedTCPPipe::sendBatch(std::span<const ByteView> messages, SendCompletion completion) {
    enqueue(messages, {}, std::move(completion));
}

void FramedTCPPipe::enqueue(std::span<const ByteView> messages, Bytes owned,
                            SendCompletion completion) {
    std::optional<TransportError> refusal;
    if (std::ranges::any_of(messages, [](ByteView m) { return m.size() > kMaxMessage; })) {
        refusal = transportErrorFrom(asio::error::message_size);
    } else if (closed_) {
        refusal = TransportError(TransportError::Kind::closed);
    }
    if (refusal) {
        asio::post(socket_.get_executor(),
                   [self = shared_from_this(), completion = std::move(completion),
                    refusal = std::move(*refusal)] { completion(refusal); });
        return;
    }
    PendingSend pending{{}, {}, std::move(owned), std::move(completion)};
    // `frames` points into `lengths`, so `lengths` must not reallocate while it grows. Moving the
    // entry into the queue later leaves the vector's storage where it is.
    pending.lengths.reserve(2 * messages.size());
    pending.frames.reserve(2 * messages.size());
    for (const ByteView message : messages) {
        // A 300-byte message gets the bytes 1 and 44; the cast drops the high bits.
        pending.lengths.push_back(static_cast<std::uint8_t>(message.size() >> 8));
        pending.lengths.push_back(static_cast<std::uint8_t>(message.size()));
        pending.frames.emplace_back(&pending.lengths[pending.lengths.size() - 2], 2);
        pending.frames.emplace_back(message.data(), message.size());
    }
    sends_.push_back(std::move(pending));
    // A longer queue means a write is already running, and onWritten will get to this entry.
    if (sends_.size() == 1) {
        writeFront();
    }
}

void FramedTCPPipe::writeFront() {
    asio::async_write(socket_, sends_.front().frames,
                      [self = shared_from_this()](const boost::system::error_code& error,
                                                  std::size_t) { self->onWritten(error); });
}

void FramedTCPPipe::onWritten(const boost::system::error_code& error) {
    if (error) {
        // The stream is broken: every queued send fails, in order.
        const TransportError failure = transportErrorFrom(error);
        // Taken out before any completion runs, so one that sends again adds to a fresh queue, not
        // to the one being walked.
        std::deque<PendingSend> failed = std::exchange(sends_, {});
        for (PendingSend& pending : failed) {
            pending.completion(failure);
        }
        return;
    }
    // The next write starts before the completion runs. The other way round, a send from the
    // completion could start a write on an empty queue, and a second one would follow here.
    PendingSend done = std::move(sends_.front());
    sends_.pop_front();
    if (!sends_.empty()) {
        writeFront();
    }
    done.completion(std::nullopt);
}

void FramedTCPPipe::close() {
    if (closed_) {
        return;
    }
    // Closing the socket aborts the pending read and write, whose handlers then report `closed`
    // through transportErrorFrom.
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        self->report(TransportEvent::failed(TransportError(TransportError::Kind::closed)));
    });
}

}  // namespace kelomar
