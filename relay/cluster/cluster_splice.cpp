#include "cluster/cluster_splice.h"

namespace kelomar::relay {

ClusterSplice::ClusterSplice(HttpSession::Stream client, beast::tcp_stream link,
                             ConnectionSlot slot, std::chrono::milliseconds linger)
    : client_(std::move(client)),
      link_(std::move(link)),
      slot_(std::move(slot)),
      linger_(linger),
      lingerTimer_(link_.get_executor()),
      toLink_(std::make_unique<std::array<char, kChunk>>()),
      toClient_(std::make_unique<std::array<char, kChunk>>()) {}

void ClusterSplice::start(std::string request) {
    // The node at the other end keeps time now: it pings and times out.
    std::visit([](auto& stream) { beast::get_lowest_layer(stream).expires_never(); }, client_);
    link_.expires_never();
    request_ = std::move(request);
    asio::async_write(link_, asio::buffer(request_),
                      beast::bind_front_handler(&ClusterSplice::onRequestSent, shared_from_this()));
}

void ClusterSplice::onRequestSent(const boost::system::error_code& error, std::size_t) {
    request_ = {};
    if (error) {
        closeBoth();
        return;
    }
    readClient();
    readLink();
}

void ClusterSplice::readClient() {
    std::visit(
        [&](auto& stream) {
            stream.async_read_some(
                asio::buffer(*toLink_),
                beast::bind_front_handler(&ClusterSplice::onClientRead, shared_from_this()));
        },
        client_);
}

void ClusterSplice::onClientRead(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        clientEnded_ = true;
        boost::system::error_code ignored;
        link_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (linkEnded_) {
            closeBoth();
        } else {
            startLinger();
        }
        return;
    }
    asio::async_write(link_, asio::buffer(toLink_->data(), bytes),
                      beast::bind_front_handler(&ClusterSplice::onLinkWritten, shared_from_this()));
}

void ClusterSplice::onLinkWritten(const boost::system::error_code& error, std::size_t) {
    if (error) {
        closeBoth();
        return;
    }
    readClient();
}

void ClusterSplice::readLink() {
    link_.async_read_some(
        asio::buffer(*toClient_),
        beast::bind_front_handler(&ClusterSplice::onLinkRead, shared_from_this()));
}

void ClusterSplice::onLinkRead(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        linkEnded_ = true;
        if (clientEnded_) {
            closeBoth();
            return;
        }
        startLinger();
        if (auto* tls = std::get_if<1>(&client_)) {
            tls->async_shutdown([self = shared_from_this()](const boost::system::error_code&) {
                self->closeBoth();
            });
        } else {
            boost::system::error_code ignored;
            std::get<0>(client_).socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
        return;
    }
    std::visit(
        [&](auto& stream) {
            asio::async_write(
                stream, asio::buffer(toClient_->data(), bytes),
                beast::bind_front_handler(&ClusterSplice::onClientWritten, shared_from_this()));
        },
        client_);
}

void ClusterSplice::onClientWritten(const boost::system::error_code& error, std::size_t) {
    if (error) {
        closeBoth();
        return;
    }
    readLink();
}

void ClusterSplice::startLinger() {
    lingerTimer_.expires_after(linger_);
    lingerTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error) {
            self->closeBoth();
        }
    });
}

void ClusterSplice::closeBoth() {
    lingerTimer_.cancel();
    std::visit([](auto& stream) { beast::get_lowest_layer(stream).close(); }, client_);
    link_.close();
}

}  // namespace kelomar::relay
