#include "pipes/framed_tcp_pipe.h"

#include "pipes/system_error.h"
#include "pipes/tcp_options.h"

namespace kelomar {

FramedTCPPipe::FramedTCPPipe(tcp::socket socket, TcpKeepAlive keepAlive)
    : keepAlive_(keepAlive), socket_(std::move(socket)) {}

void FramedTCPPipe::start(EventHandler handler) {
    eventHandler_ = std::move(handler);
    const boost::system::error_code error = applyTcpOptions(socket_, keepAlive_);
    const TransportEvent event =
        error ? TransportEvent::failed(transportErrorFrom(error)) : TransportEvent::ready();
    asio::post(socket_.get_executor(), [weak = weak_from_this(), event] {
        if (auto self = weak.lock()) {
            self->report(event);
        }
    });
}

void FramedTCPPipe::report(const TransportEvent& event) {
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
    if (closed_) {
        asio::post(socket_.get_executor(), [handler = std::move(handler)] {
            handler({TransportError(TransportError::Kind::closed), {}});
        });
        return;
    }
    asio::async_read(socket_, asio::buffer(length_),
                     [weak = weak_from_this(), handler = std::move(handler)](
                         const boost::system::error_code& error, std::size_t) mutable {
                         if (auto self = weak.lock()) {
                             self->onLength(error, std::move(handler));
                         }
                     });
}

void FramedTCPPipe::onLength(const boost::system::error_code& error, ReceiveHandler handler) {
    if (error) {
        handler({transportErrorFrom(error), {}});
        return;
    }
    const std::size_t length = std::size_t{length_[0]} << 8 | length_[1];
    if (length == 0) {
        handler({std::nullopt, {}});
        return;
    }
    body_.resize(length);
    asio::async_read(socket_, asio::buffer(body_),
                     [weak = weak_from_this(), handler = std::move(handler)](
                         const boost::system::error_code& bodyError, std::size_t) {
                         auto self = weak.lock();
                         if (!self) {
                             return;
                         }
                         if (bodyError) {
                             handler({transportErrorFrom(bodyError), {}});
                         } else {
                             handler({std::nullopt, std::exchange(self->body_, {})});
                         }
                     });
}

void FramedTCPPipe::send(Bytes message, SendCompletion completion) {
    std::optional<TransportError> refusal;
    if (message.size() > kMaxMessage) {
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
    const auto size = static_cast<std::uint16_t>(message.size());
    sends_.push_back({{static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)},
                      std::move(message),
                      std::move(completion)});
    if (sends_.size() == 1) {
        writeFront();
    }
}

void FramedTCPPipe::writeFront() {
    PendingSend& front = sends_.front();
    const std::array<asio::const_buffer, 2> frame{asio::buffer(front.length),
                                                  asio::buffer(front.message)};
    asio::async_write(socket_, frame,
                      [self = shared_from_this()](const boost::system::error_code& error,
                                                  std::size_t) { self->onWritten(error); });
}

void FramedTCPPipe::onWritten(const boost::system::error_code& error) {
    if (error) {
        // The stream is broken: every queued send fails, in order.
        const TransportError failure = transportErrorFrom(error);
        std::deque<PendingSend> failed = std::exchange(sends_, {});
        for (PendingSend& pending : failed) {
            pending.completion(failure);
        }
        return;
    }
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
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        self->report(TransportEvent::failed(TransportError(TransportError::Kind::closed)));
    });
}

}  // namespace kelomar
