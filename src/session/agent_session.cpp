#include "session/agent_session.h"

#include "pipes/tcp_options.h"
#include "platform/displays.h"
#include "session/display_layout.h"
#include "session/hello.h"

namespace kelomar {

AgentSession::AgentSession(std::string id, Route route, std::shared_ptr<MessagePipe> pipe,
                           NoiseHandshake handshake, std::uint16_t vncPort,
                           asio::any_io_executor queue, const Timing& timing)
    : id_(std::move(id)),
      route_(route),
      vncPort_(vncPort),
      timing_(timing),
      pipe_(std::move(pipe)),
      handshake_(std::move(handshake)),
      vnc_(queue),
      handshakeTimer_(queue),
      connectTimer_(queue) {}

void AgentSession::start(Callback onEstablished, Callback onEnd) {
    onEstablished_ = std::move(onEstablished);
    onEnd_ = std::move(onEnd);
    pipe_->start([weak = weak_from_this()](const TransportEvent& event) {
        if (auto self = weak.lock()) {
            self->onPipeEvent(event);
        }
    });
    handshakeTimer_.expires_after(timing_.handshakeTimeout);
    handshakeTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!error && self && !self->session_) {
            self->end();
        }
    });
}

void AgentSession::onPipeEvent(const TransportEvent& event) {
    switch (event.kind) {
        case TransportEvent::Kind::waiting:
            break;
        case TransportEvent::Kind::failed:
            end();
            break;
        case TransportEvent::Kind::ready:
            pipe_->receive([weak = weak_from_this()](MessagePipe::Received received) {
                if (auto self = weak.lock()) {
                    self->onHello(std::move(received));
                }
            });
            break;
    }
}

void AgentSession::onHello(MessagePipe::Received received) {
    if (ended_) {
        return;
    }
    if (received.error) {
        end();
        return;
    }
    NoiseHandshake::ServerHello reply;
    try {
        const Bytes hello = handshake_.readHello(received.message);
        if (std::optional<std::string> name = deviceNameFromHello(hello)) {
            deviceName_ = std::move(*name);
        }
        const std::string serverHello = DisplayLayout{currentDisplayLayout()}.toJson();
        reply = handshake_.writeServerHello(asBytes(serverHello));
    } catch (const std::exception&) {
        end();  // a bad, forged or foreign first message
        return;
    }
    session_ = std::move(reply.session);
    handshakeTimer_.cancel();
    // Completions the pipe keeps hold the session weakly: the session holds the pipe.
    pipe_->send(std::move(reply.message),
                [weak = weak_from_this()](std::optional<TransportError> error) {
                    auto self = weak.lock();
                    if (self && error) {
                        self->end();
                    }
                });
    connectVNC();
}

void AgentSession::connectVNC() {
    const tcp::endpoint server(asio::ip::address_v4::loopback(), vncPort_);
    vnc_.async_connect(server, [weak = weak_from_this()](const boost::system::error_code& error) {
        if (auto self = weak.lock()) {
            self->onVNCConnected(error);
        }
    });
    connectTimer_.expires_after(timing_.vncConnectTimeout);
    connectTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (auto self = weak.lock(); self && !error) {
            self->end();  // the connect completes with operation_aborted
        }
    });
}

void AgentSession::onVNCConnected(const boost::system::error_code& error) {
    connectTimer_.cancel();
    if (ended_) {
        return;
    }
    if (error || applyTcpOptions(vnc_)) {
        end();
        return;
    }
    if (onEstablished_) {
        onEstablished_(*this);
    }
    receiveFromClient();
    readFromVNC();
}

void AgentSession::receiveFromClient() {
    pipe_->receive([weak = weak_from_this()](MessagePipe::Received received) {
        if (auto self = weak.lock()) {
            self->onClientMessage(std::move(received));
        }
    });
}

void AgentSession::onClientMessage(MessagePipe::Received received) {
    if (ended_) {
        return;
    }
    if (received.error) {
        end();
        return;
    }
    toVNC_ = std::move(received.message);
    std::size_t size = 0;
    try {
        size = session_->receive.decryptInPlace(toVNC_, {});
    } catch (const std::exception&) {
        end();
        return;
    }
    asio::async_write(
        vnc_, asio::buffer(toVNC_.data(), size),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
            if (self->ended_) {
                return;
            }
            if (error) {
                self->end();
            } else {
                self->receiveFromClient();
            }
        });
}

void AgentSession::readFromVNC() {
    fromVNC_.resize(kMaxChunk + NoiseCipherState::kTagSize);
    vnc_.async_read_some(
        asio::buffer(fromVNC_.data(), kMaxChunk),
        [weak = weak_from_this()](const boost::system::error_code& error, std::size_t size) {
            if (auto self = weak.lock()) {
                self->onVNCRead(error, size);
            }
        });
}

void AgentSession::onVNCRead(const boost::system::error_code& error, std::size_t size) {
    if (ended_) {
        return;
    }
    if (size == 0) {
        // End of stream or a failure; data that came before it was already sent.
        if (error) {
            end();
        } else {
            readFromVNC();
        }
        return;
    }
    // Sealed in place; the buffer then travels to the pipe without a copy.
    try {
        fromVNC_.resize(session_->send.encryptInto(ByteView(fromVNC_).first(size), {}, fromVNC_));
    } catch (const std::exception&) {
        end();
        return;
    }
    pipe_->send(std::exchange(fromVNC_, {}),
                [weak = weak_from_this()](std::optional<TransportError> sendError) {
                    auto self = weak.lock();
                    if (!self || self->ended_) {
                        return;
                    }
                    if (sendError) {
                        self->end();
                    } else {
                        self->readFromVNC();
                    }
                });
}

void AgentSession::end() {
    if (ended_) {
        return;
    }
    ended_ = true;
    handshakeTimer_.cancel();
    connectTimer_.cancel();
    boost::system::error_code ignored;
    vnc_.close(ignored);
    pipe_->close();
    if (onEnd_) {
        std::exchange(onEnd_, nullptr)(*this);
    }
    onEstablished_ = nullptr;
}

}  // namespace kelomar
