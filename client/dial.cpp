#include "client/dial.h"

#include <memory>

#include "pipes/framed_tcp_pipe.h"
#include "pipes/web_socket_pipe.h"

namespace kelomar::client {
namespace {

// One LAN connection attempt: resolve, connect, all under one time limit.
class LanAttempt : public std::enable_shared_from_this<LanAttempt> {
public:
    using Done = std::function<void(std::variant<std::shared_ptr<MessagePipe>, TransportError>)>;

    LanAttempt(asio::any_io_executor executor, Done done)
        : resolver_(executor), socket_(executor), timer_(executor), done_(std::move(done)) {}

    void run(const std::string& host, const std::string& port, std::chrono::milliseconds limit) {
        timer_.expires_after(limit);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) {
                self->resolver_.cancel();
                boost::system::error_code ignored;
                self->socket_.close(ignored);
            }
        });
        resolver_.async_resolve(
            host, port,
            [self = shared_from_this()](const auto& error, const tcp::resolver::results_type& found) {
                if (error) {
                    self->fail();
                    return;
                }
                asio::async_connect(self->socket_, found,
                                    [self](const auto& connectError, const tcp::endpoint&) {
                                        if (connectError) {
                                            self->fail();
                                            return;
                                        }
                                        self->timer_.cancel();
                                        self->done_(
                                            std::make_shared<FramedTCPPipe>(std::move(self->socket_)));
                                    });
            });
    }

private:
    void fail() {
        timer_.cancel();
        done_(TransportError(TransportError::Kind::notFoundOnLAN));
    }

    tcp::resolver resolver_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    Done done_;
};

}  // namespace

Dial lanDial(std::string host, std::string port, std::chrono::milliseconds timeout) {
    return [host = std::move(host), port = std::move(port), timeout](auto executor, auto done) {
        std::make_shared<LanAttempt>(executor, std::move(done))->run(host, port, timeout);
    };
}

Dial relayDial(std::string url, asio::ssl::context& tls) {
    return [url = std::move(url), &tls](auto executor, auto done) {
        std::shared_ptr<MessagePipe> pipe =
            std::make_shared<WebSocketPipe>(executor, url, std::nullopt, tls);
        // The pipe connects when started; its result comes as its events.
        asio::post(executor, [pipe, done = std::move(done)] { done(pipe); });
    };
}

}  // namespace kelomar::client
