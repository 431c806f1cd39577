// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <variant>

#include "agent/control_protocol.h"
#include "agent/control_verbs.h"
#include "agent/main_queue.h"
#include "pipes/asio.h"
#include "platform/control_socket.h"
#include "platform/instance_lock.h"

namespace kelomar {

// Serves the control socket for the agent this process runs. Each
// connection is checked first: one from another user is closed unread, one
// beyond `maxConnections` gets a "busy" answer. Then it reads one request
// line (control_protocol) under the limits, runs its verb on the main
// context and writes the verb's answer back once the verb has returned;
// anything else (bad JSON, an unknown verb, an over-long line, no line in
// time) gets an error answer. Every connection ends after one answer, but
// one whose verb holds it (see ControlReply::Hold), which stays and counts
// towards `maxConnections` until its client closes it or its time passes.
// One client's bytes never stop the server serving the next.
//
// Threading: the sockets live on the server's own thread, named
// "kelomar.control"; verbs run on the main context. Create and destroy it on
// the main context. Lifetime: the main queue must outlive it. Destroying it
// stops its thread, closes every connection and removes the socket file; a
// verb still queued then does not run.
class ControlServer {
  public:
    struct Limits {
        std::size_t maxLine = control_protocol::kMaxLine;
        std::chrono::milliseconds readTimeOut{5000};
        std::size_t maxConnections = 8;
    };

    // Listens on the control socket in `folder` (see ControlSocket::listen)
    // and starts serving.
    static std::variant<std::unique_ptr<ControlServer>, ControlSocketError> start(
        const std::filesystem::path& folder, const InstanceLock& heldLock, MainQueue& mainQueue,
        ControlVerbs verbs, Limits limits);
    static std::variant<std::unique_ptr<ControlServer>, ControlSocketError> start(
        const std::filesystem::path& folder, const InstanceLock& heldLock, MainQueue& mainQueue,
        ControlVerbs verbs) {
        return start(folder, heldLock, mainQueue, std::move(verbs), Limits{});
    }

    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;
    ~ControlServer();

  private:
    class Connection;
    class Release;
    using Socket = asio::local::stream_protocol::socket;

    ControlServer(ControlSocket socket, MainQueue& mainQueue, ControlVerbs verbs, Limits limits);

    // On the server's thread.
    void accept();
    void onAccept(const boost::system::error_code& error, Socket socket);
    void onRequest(const std::shared_ptr<Connection>& connection,
                   control_protocol::Request request);
    void onFinished(const std::shared_ptr<Connection>& connection);
    // Runs a held connection's release on the main context, then has the
    // connection write its end line, if both are still there.
    void releaseThenEnd(std::shared_ptr<Release> release, std::weak_ptr<Connection> connection);

    MainQueue& mainQueue_;
    const ControlVerbs verbs_;
    const Limits limits_;
    // Held only by the server, looked at only on the main context: a verb
    // posted there runs, and answers, while the server is alive.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    // Declared in this order so that the connections and the acceptor go
    // before the io_context they live on, and the socket file last.
    ControlSocket socket_;
    asio::io_context context_;
    asio::local::stream_protocol::acceptor acceptor_;
    asio::steady_timer retry_{context_};
    // On the server's thread only.
    std::set<std::shared_ptr<Connection>> connections_;
    std::thread thread_;
};

}  // namespace kelomar
