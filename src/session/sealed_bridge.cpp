// SPDX-License-Identifier: Apache-2.0
#include "session/sealed_bridge.h"

#include <algorithm>
#include <utility>

namespace kelomar {

// Runs two loops that meet only in ended_ and finish. One goes from readSocket through
// onSocketRead to the pipe's send, the other from receiveMessage through onMessages to the socket
// write, and each starts its next round only from the completion of its last step. That is what
// lets sealed_, opened_ and the chunks be reused without a second user. Handlers test ended_
// first, because completions can still arrive after finish has closed both ends.
SealedBridge::SealedBridge(tcp::socket socket, std::shared_ptr<MessagePipe> pipe, NoiseSession keys)
    : pipe_(std::move(pipe)), keys_(std::move(keys)), socket_(std::move(socket)) {}

void SealedBridge::start(std::function<void()> onFirstOpened, EndHandler onEnd) {
    onFirstOpened_ = std::move(onFirstOpened);
    onEnd_ = std::move(onEnd);
    // Left uninitialised, as a read fills the bytes before they are sealed.
    chunks_ = std::make_shared_for_overwrite<std::uint8_t[]>(kChunksPerRead * kSealedChunk);
    receiveMessage();
    readSocket();
}

// Dropping the handler first keeps finish silent, so the side passed to it reaches nobody.
void SealedBridge::stop() {
    onEnd_ = nullptr;
    finish(BridgeSide::socket);
}

// Each buffer offers kMaxChunk bytes of a kSealedChunk slot, leaving the gap where the tag will
// go.
void SealedBridge::readSocket() {
    std::array<asio::mutable_buffer, kChunksPerRead> chunks;
    for (std::size_t i = 0; i < kChunksPerRead; ++i) {
        chunks[i] = asio::buffer(chunk(i), kMaxChunk);
    }
    socket_.async_read_some(chunks, [weak = weak_from_this()](
                                        const boost::system::error_code& error, std::size_t size) {
        if (auto self = weak.lock()) {
            self->onSocketRead(error, size);
        }
    });
}

void SealedBridge::onSocketRead(const boost::system::error_code& error, std::size_t size) {
    if (ended_) {
        return;
    }
    if (size == 0) {
        // End of stream or a failure; data that came before it was already sent.
        if (error) {
            finish(BridgeSide::socket);
        } else {
            readSocket();
        }
        return;
    }
    // Each chunk is sealed in place, its tag behind it.
    std::size_t count = 0;
    try {
        // A scatter read fills the first chunk before the second, so offsets map straight to
        // chunks: 100,000 bytes give one of 65,519 and one of 34,481, and count ends at 2.
        for (std::size_t offset = 0; offset < size; offset += kMaxChunk, ++count) {
            const std::span<std::uint8_t> room(chunk(count), kSealedChunk);
            const std::size_t plain = std::min(kMaxChunk, size - offset);
            sealed_[count] = room.first(keys_.send.encryptInto(room.first(plain), {}, room));
        }
    } catch (const NoiseFailure& failure) {
        finish(BridgeFailure(failure.error()));
        return;
    }
    // The next read waits for this completion, since it would overwrite chunks the pipe may still
    // be sending.
    pipe_->sendBatch(std::span(sealed_).first(count), [weak = weak_from_this(), chunks = chunks_](
                                                          std::optional<TransportError> sendError) {
        auto self = weak.lock();
        if (!self || self->ended_) {
            return;
        }
        if (sendError) {
            self->finish(sendError->kind() == TransportError::Kind::closed
                             ? BridgeEnd(BridgeSide::pipe)
                             : BridgeEnd(BridgeFailure(*sendError)));
        } else {
            self->readSocket();
        }
    });
}

void SealedBridge::receiveMessage() {
    pipe_->receiveBatch([weak = weak_from_this()](std::optional<TransportError> error,
                                                  std::span<MessagePipe::MessageView> messages) {
        if (auto self = weak.lock()) {
            self->onMessages(std::move(error), messages);
        }
    });
}

void SealedBridge::onMessages(std::optional<TransportError> error,
                              std::span<MessagePipe::MessageView> messages) {
    if (ended_) {
        return;
    }
    if (error) {
        const bool closed = error->kind() == TransportError::Kind::closed;
        finish(closed ? BridgeEnd(BridgeSide::pipe) : BridgeEnd(BridgeFailure(*error)));
        return;
    }
    opened_.clear();
    // Nothing is written until the whole batch has opened: if the second message fails, the first
    // is not delivered either.
    for (const MessagePipe::MessageView message : messages) {
        std::size_t size = 0;
        try {
            size = keys_.receive.decryptInPlace(message, {});
        } catch (const NoiseFailure& failure) {
            finish(BridgeFailure(failure.error()));
            return;
        }
        opened_.push_back(asio::buffer(message.data(), size));
        // The exchange empties the member before the call, so the callback cannot run twice. It
        // may stop the bridge, hence the check after it. A message with an empty plaintext counts
        // as the first too.
        if (auto onFirstOpened = std::exchange(onFirstOpened_, nullptr)) {
            onFirstOpened();
            if (ended_) {
                return;
            }
        }
    }
    // The buffers point into the messages the pipe holds, so the next receive starts only once
    // they are all written.
    asio::async_write(
        socket_, opened_,
        [self = shared_from_this()](const boost::system::error_code& writeError, std::size_t) {
            if (self->ended_) {
                return;
            }
            if (writeError) {
                self->finish(BridgeSide::socket);
            } else {
                self->receiveMessage();
            }
        });
}

// The flag is set before anything else, so a nested or later call returns at once and the first
// reason stands. Both ends are closed before the handler hears of it, and socket errors are
// ignored because the peer may already have disconnected.
void SealedBridge::finish(const BridgeEnd& end) {
    if (std::exchange(ended_, true)) {
        return;
    }
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    pipe_->close();
    if (auto onEnd = std::exchange(onEnd_, nullptr)) {
        onEnd(end);
    }
}

}  // namespace kelomar
