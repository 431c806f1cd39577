#include "cluster/incoming_link.h"

#include "cluster/cluster_greeting.h"
#include "cluster/cluster_node.h"
#include "cluster/link_keepalive.h"
#include "http_session.h"
#include "shared_state.h"

namespace kelomar::relay {

IncomingLink::IncomingLink(tcp::socket socket, ConnectionSlot slot, SharedState& state)
    : stream_(std::move(socket)), slot_(std::move(slot)), state_(state) {
    boost::system::error_code error;
    peer_ = stream_.socket().remote_endpoint(error).address();
}

void IncomingLink::run() {
    // Onto the connection's own strand, from the listener's.
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&IncomingLink::onRun, shared_from_this()));
}

void IncomingLink::onRun() {
    keepLinkAlive(stream_.socket());
    stream_.expires_after(state_.options().upgradeTimeout);
    out_ = cluster_greeting::challengeLine(challenge_);
    asio::async_write(
        stream_, asio::buffer(out_),
        beast::bind_front_handler(&IncomingLink::onChallengeSent, shared_from_this()));
}

void IncomingLink::onChallengeSent(const boost::system::error_code& error, std::size_t) {
    if (error) {
        return;
    }
    asio::async_read_until(stream_, asio::dynamic_buffer(in_, cluster_greeting::kMaxLine), "\r\n",
                           beast::bind_front_handler(&IncomingLink::onAnswer, shared_from_this()));
}

void IncomingLink::onAnswer(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        refuse();
        return;
    }
    ClusterNode& node = *state_.cluster();
    const std::optional<asio::ip::address> client = cluster_greeting::checkAnswer(
        node.secret(), challenge_, std::string_view(in_).substr(0, bytes));
    if (!client) {
        refuse();
        return;
    }
    node.metrics().received();
    std::make_shared<HttpSession>(stream_.release_socket(), std::move(*slot_), PortRole::cluster,
                                  state_, nullptr)
        ->runForwarded(*client, std::string_view(in_).substr(bytes));
}

void IncomingLink::refuse() {
    state_.cluster()->metrics().linkRefused();
    state_.logSummary().note("dropped a cluster link that did not authenticate",
                             "from " + peer_.to_string());
}

}  // namespace kelomar::relay
