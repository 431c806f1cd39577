#include "session/sealed_bridge.h"

#include <utility>

namespace kelomar {

SealedBridge::SealedBridge(tcp::socket socket, std::shared_ptr<MessagePipe> pipe, NoiseSession keys)
    : pipe_(std::move(pipe)), keys_(std::move(keys)), socket_(std::move(socket)) {}

void SealedBridge::start(std::function<void()> onFirstOpened, EndHandler onEnd) {
    onFirstOpened_ = std::move(onFirstOpened);
    onEnd_ = std::move(onEnd);
    receiveMessage();
    readSocket();
}

void SealedBridge::stop() {
    onEnd_ = nullptr;
    finish(BridgeSide::socket);
}

void SealedBridge::readSocket() {
    outgoing_.resize(kMaxChunk + NoiseCipherState::kTagSize);
    socket_.async_read_some(
        asio::buffer(outgoing_.data(), kMaxChunk),
        [weak = weak_from_this()](const boost::system::error_code& error, std::size_t size) {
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
    // Sealed in place; the buffer then travels to the pipe without a copy.
    try {
        outgoing_.resize(keys_.send.encryptInto(ByteView(outgoing_).first(size), {}, outgoing_));
    } catch (const NoiseFailure& failure) {
        finish(BridgeFailure(failure.error()));
        return;
    }
    pipe_->send(std::exchange(outgoing_, {}),
                [weak = weak_from_this()](std::optional<TransportError> sendError) {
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
    pipe_->receive([weak = weak_from_this()](MessagePipe::Received received) {
        if (auto self = weak.lock()) {
            self->onMessage(std::move(received));
        }
    });
}

void SealedBridge::onMessage(MessagePipe::Received received) {
    if (ended_) {
        return;
    }
    if (received.error) {
        const bool closed = received.error->kind() == TransportError::Kind::closed;
        finish(closed ? BridgeEnd(BridgeSide::pipe) : BridgeEnd(BridgeFailure(*received.error)));
        return;
    }
    incoming_ = std::move(received.message);
    std::size_t size = 0;
    try {
        size = keys_.receive.decryptInPlace(incoming_, {});
    } catch (const NoiseFailure& failure) {
        finish(BridgeFailure(failure.error()));
        return;
    }
    if (auto onFirstOpened = std::exchange(onFirstOpened_, nullptr)) {
        onFirstOpened();
        if (ended_) {
            return;
        }
    }
    asio::async_write(
        socket_, asio::buffer(incoming_.data(), size),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
            if (self->ended_) {
                return;
            }
            if (error) {
                self->finish(BridgeSide::socket);
            } else {
                self->receiveMessage();
            }
        });
}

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
