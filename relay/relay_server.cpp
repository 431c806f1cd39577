// SPDX-License-Identifier: Apache-2.0
#include "relay_server.h"

#include <sched.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sstream>
#include <thread>
#include <vector>

#include "cluster/cluster_node.h"
#include "event_log.h"
#include "http_session.h"
#include "listener.h"

namespace kelomar::relay {

namespace {

std::shared_ptr<Listener> makeListener(asio::io_context& context, SharedState& state,
                                       ServerTls* tls, std::optional<int> listeningSocket) {
    Listener::Serve serve = [&state, tls](tcp::socket socket) {
        HttpSession::accept(std::move(socket), PortRole::relay, state, tls);
    };
    if (listeningSocket) {
        return std::make_shared<Listener>(context, *listeningSocket, state, std::move(serve));
    }
    return std::make_shared<Listener>(context, state.options().listen, state, std::move(serve));
}

// The cores this process may run on: taskset or a container's cpuset may
// allow fewer than the machine has.
unsigned usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

unsigned threadCount(const RelayOptions& options) {
    return options.threads != 0 ? options.threads : usableCores();
}

}  // namespace

RelayServer::RelayServer(RelayOptions options, std::unique_ptr<ServerTls> tls,
                         std::optional<int> listeningSocket,
                         std::optional<ClusterSecret> clusterSecret)
    : tls_(std::move(tls)),
      state_(std::move(options)),
      threads_(threadCount(state_.options())),
      context_(static_cast<int>(threads_)),
      listener_(makeListener(context_, state_, tls_.get(), listeningSocket)),
      logSummaryTimer_(context_),
      signals_(context_, SIGTERM, SIGINT),
      hangups_(context_, SIGHUP),
      shutdownLimit_(context_) {
    if (const auto& metricsEndpoint = state_.options().metricsListen) {
        metricsListener_ = std::make_shared<Listener>(
            context_, *metricsEndpoint, state_, [this](tcp::socket socket) {
                HttpSession::accept(std::move(socket), PortRole::metrics, state_, nullptr);
            });
    }
    if (const auto& cluster = state_.options().cluster; cluster && clusterSecret) {
        cluster_ = std::make_unique<ClusterNode>(context_, state_, *cluster, *clusterSecret);
    }
}

RelayServer::~RelayServer() {
    if (cluster_) {
        cluster_->release();
    }
}

void RelayServer::run() {
    std::ostringstream where;
    where << listener_->localEndpoint();
    logEvent("listening on " + where.str() + (tls_ ? " (TLS, " : " (plain WebSocket, ") +
             std::to_string(threads_) + (threads_ == 1 ? " thread)" : " threads)"));
    listener_->run();
    if (metricsListener_) {
        std::ostringstream metricsWhere;
        metricsWhere << metricsListener_->localEndpoint();
        logEvent("serving metrics on " + metricsWhere.str());
        metricsListener_->run();
    }
    if (cluster_) {
        cluster_->run();
    }
    summarizeLog();
    // Without NOTIFY_SOCKET (not started by systemd) this does nothing.
    sd_notify(0, "READY=1");
    signals_.async_wait(beast::bind_front_handler(&RelayServer::onSignal, this));
    hangups_.async_wait(beast::bind_front_handler(&RelayServer::onHangup, this));
    {
        std::vector<std::jthread> pool;
        for (unsigned i = 1; i < threads_; ++i) {
            pool.emplace_back([this] { context_.run(); });
        }
        context_.run();
    }  // joins the pool: context_.stop() ends every run()
    state_.logSummary().flush(state_.options().logSummaryInterval);
    logEvent("stopped");
}

void RelayServer::summarizeLog() {
    logSummaryTimer_.expires_after(state_.options().logSummaryInterval);
    logSummaryTimer_.async_wait([this](const boost::system::error_code& error) {
        if (!error) {
            state_.logSummary().flush(state_.options().logSummaryInterval);
            summarizeLog();
        }
    });
}

void RelayServer::onHangup(const boost::system::error_code& error, int /*signal*/) {
    if (error) {
        return;
    }
    if (!tls_) {
        logEvent("SIGHUP: nothing to reload (no TLS)");
    } else if (const std::optional<TlsSetupError> failure = tls_->reload()) {
        logEvent("SIGHUP: kept the previous certificate: " + failure->message);
    } else {
        logEvent("SIGHUP: new connections get the certificate in " + tls_->certificateChainFile());
    }
    hangups_.async_wait(beast::bind_front_handler(&RelayServer::onHangup, this));
}

void RelayServer::onSignal(const boost::system::error_code& error, int signal) {
    if (error) {
        return;
    }
    logEvent(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    sd_notify(0, "STOPPING=1");
    listener_->stop();
    if (metricsListener_) {
        metricsListener_->stop();
    }
    shutdownLimit_.expires_after(state_.options().shutdownTimeout);
    shutdownLimit_.async_wait([this](const boost::system::error_code& waited) {
        if (!waited) {
            context_.stop();
        }
    });
    // Sockets still before their upgrade are simply dropped with the context.
    // A cluster node removes its registrations at once, while its connections
    // close, so that the other nodes stop forwarding to it, and has the
    // connections it forwards closed by the nodes they went to; it stops once
    // all are done.
    // The two may finish on different threads at once.
    auto finished = std::make_shared<std::atomic<int>>(cluster_ ? 2 : 1);
    auto done = [this, finished] {
        if (finished->fetch_sub(1) == 1) {
            context_.stop();
        }
    };
    // The relay first: a forward the cluster turns away from then on is
    // served here, and goes away with 1001 like the rest.
    state_.stop(done);
    if (cluster_) {
        cluster_->stop(done);
    }
}

}  // namespace kelomar::relay
