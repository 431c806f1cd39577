// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "pipes/web_socket_stream.h"

namespace kelomar {

// The delays a WebSocketPipe works with; tests shorten them.
struct WebSocketTiming {
    // The longest one connection attempt may take, from the TCP connect
    // through the TLS handshake to the WebSocket upgrade.
    std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(15);
    // How long to wait before trying again while `waiting`.
    std::chrono::steady_clock::duration retryInterval = std::chrono::seconds(3);
};

// A MessagePipe over a WebSocket connection (the relay): every message goes
// out as one binary WebSocket message; text and binary messages come in as
// their bytes, pings and pongs never. An incoming message holds at most
// kMaxMessage bytes; a bigger one fails the pipe.
//
// The URL is absolute, "ws://" or "wss://" (scheme case-insensitive), port
// 80 or 443 unless given, its path and query the request target. A URL with
// another scheme, that cannot be parsed, or that names no host makes start()
// report `failed`. With "wss", the server's certificate must chain to a trust
// anchor of `tls` and match the host name of the URL. With a token, the
// upgrade request carries "Authorization: Bearer <token>".
//
// While the host name cannot be resolved or the network cannot reach the
// host, the pipe reports `waiting` with the system's reason and tries again
// every retry interval, until it connects, fails for another reason, or is
// closed. Any other connection error is final: `failed`.
//
// After `ready`, the pipe fails when the connection breaks: the event handler
// hears `failed` with the reason, as does a pending receive. A close frame's
// code gives the reason: 4401 unauthorized, 4404 hostOffline, 4408
// relayTimeout, 4429 rateLimited, any other closed. No event follows
// `failed`.
//
// Threading: as MessagePipe, ping() included: call everything on the
// executor (the agent's work queue); every handler and completion runs
// there, never inside the call that passed it. Sends, receives and pings
// made before `ready` or after the pipe ended fail. close() fails whatever
// is pending or queued, each completion once.
//
// Lifetime: as MessagePipe; make it with std::make_shared. The pipe uses
// `tls` without owning it: the context must outlive the pipe. Nothing
// touches the network before start().
class WebSocketPipe : public MessagePipe, public std::enable_shared_from_this<WebSocketPipe> {
  public:
    static constexpr std::size_t kMaxMessage = 1'048'576;

    // Runs once on the executor: true if the pong came back in time.
    using PingCompletion = std::function<void(bool answered)>;

    WebSocketPipe(asio::any_io_executor executor, const std::string& url,
                  std::optional<std::string> token, asio::ssl::context& tls,
                  WebSocketTiming timing = {});

    void start(EventHandler handler) override;
    void receive(ReceiveHandler handler) override;
    void receiveBatch(BatchHandler handler) override;
    void send(Bytes message, SendCompletion completion) override;
    void sendBatch(std::span<const ByteView> messages, SendCompletion completion) override;
    void close() override;

    // Sends a WebSocket ping after the messages already queued; `completion`
    // hears true when its pong arrives within `timeout`, false at the
    // time-out, when the ping cannot be sent or when the pipe ends first.
    // Pongs are read only while a receive is pending, so the pong of a peer
    // that answers is seen only if one is. A late pong changes nothing. The
    // pipe stays alive until the completion has run.
    void ping(std::chrono::steady_clock::duration timeout, PingCompletion completion);

  private:
    // Where a parsed URL leads.
    struct Endpoint {
        bool tls = false;
        std::string host;  // as resolved and verified: no brackets around IPv6
        std::string port;
        std::string hostHeader;  // host[:port] as the Host header names it
        std::string target;      // path and query, at least "/"
    };

    // A message or a ping waiting for its turn: Beast takes one write at a
    // time. A batch is one entry per message, its completion on the last.
    struct Outgoing {
        bool ping = false;
        Bytes payload;  // owned by the pipe, or empty
        ByteView view;  // the bytes to send: the payload's, or the caller's
        SendCompletion completion;
    };

    struct PendingPing {
        std::unique_ptr<asio::steady_timer> timeout;
        PingCompletion completion;
    };

    static std::optional<Endpoint> parse(const std::string& url);
    static WebSocketStream makeStream(const asio::any_io_executor& executor,
                                      const std::optional<Endpoint>& endpoint,
                                      asio::ssl::context& tls);

    void resolve();
    void onResolved(const boost::system::error_code& error,
                    const tcp::resolver::results_type& endpoints);
    void onConnected(const boost::system::error_code& error);
    void onSecured(const boost::system::error_code& error);
    void onUpgraded(const boost::system::error_code& error);
    void retryOrFail(const boost::system::error_code& error);
    // Reads one message into readBuffer_; `handler` hears the error or its bytes.
    void read(std::function<void(std::optional<TransportError>, MessageView)> handler);
    void onRead(const boost::system::error_code& error,
                std::function<void(std::optional<TransportError>, MessageView)> handler);
    std::uint16_t closeCode() const;
    // False, with `completion` told why, when nothing can be sent now.
    bool acceptsSends(SendCompletion& completion);
    void enqueue(Outgoing entry);
    void writeFront();
    void onWritten(const boost::system::error_code& error);
    void onControlFrame(beast::websocket::frame_type kind, beast::string_view payload);
    void settlePing(std::uint64_t id, bool answered);
    std::optional<TransportError> unavailable() const;
    void fail(TransportError error);
    void report(TransportEvent event);

    asio::any_io_executor executor_;
    std::optional<Endpoint> endpoint_;  // absent when the URL is unusable
    std::string url_;
    WebSocketTiming timing_;
    tcp::resolver resolver_;
    asio::steady_timer retryTimer_;
    WebSocketStream stream_;
    EventHandler eventHandler_;
    bool ready_ = false;
    std::optional<TransportError> failure_;  // set once the pipe has ended, for good
    beast::flat_buffer readBuffer_;          // the message handed out last, until the next receive
    MessageView batch_;
    std::deque<Outgoing> outgoing_;  // the front one is being written
    std::map<std::uint64_t, PendingPing> pings_;
    std::uint64_t nextPingId_ = 0;
};

}  // namespace kelomar
