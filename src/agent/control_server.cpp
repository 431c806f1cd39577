// SPDX-License-Identifier: Apache-2.0
#include "agent/control_server.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace kelomar {

namespace protocol = control_protocol;

namespace {

// Answers one request for each accepted control connection, passing work between two threads. The
// server's own thread runs the io_context, where connections are accepted, read and written. A
// valid request goes through onRequest() to the main queue, where its verb runs, and the finished
// answer line is posted back to the server's thread. `connections_` keeps a connection alive, and
// counted, from acceptance until finish(), while `alive_` tells queued verbs whether the server
// still exists.
constexpr std::chrono::milliseconds kAcceptRetry{100};

}  // namespace

// A held connection's release: posted to the main context once, when the
// last holder lets go of it, wherever that is (a finished connection, a
// task dropped because its connection had gone or the server stopped).
class ControlServer::Release {
  public:
    Release(MainQueue& mainQueue, std::function<void()> release)
        : mainQueue_(mainQueue), release_(std::move(release)) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release() {
        if (release_) {
            mainQueue_.post(std::move(release_));
        }
    }

    // Runs the release here and now; on the main context only.
    void runNow() {
        if (release_) {
            std::exchange(release_, nullptr)();
        }
    }

  private:
    MainQueue& mainQueue_;
    std::function<void()> release_;
};

// One client: its request line read under the limits, then one answer.
// Threading: the server's thread only.
class ControlServer::Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(ControlServer& server, Socket socket)
        : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

    void readRequest() {
        timer_.expires_after(server_.limits_.readTimeOut);
        // The timer holds the connection weakly, so a wait still pending does not prolong its
        // life; the read below holds it strongly.
        timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            // A time-out already queued when the read completed must not
            // cancel the answer being written.
            if (const std::shared_ptr<Connection> self = weak.lock();
                self && !error && !self->read_) {
                // Set before the cancel, because onRead() sees just an aborted read and needs this
                // flag to tell a time-out from a client that left.
                self->timedOut_ = true;
                self->socket_.cancel();
            }
        });
        // The buffer may not grow past maxLine; reaching that without a "\n" completes the read
        // with not_found, which onRead() answers as tooLong.
        asio::async_read_until(
            socket_, asio::dynamic_buffer(buffer_, server_.limits_.maxLine), '\n',
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t size) {
                self->onRead(error, size);
            });
    }

    // Writes `line` and ends the connection.
    void answer(std::string line) {
        // Kept in a member because async_write does not copy the bytes, which must stay in place
        // until it completes.
        answer_ = std::move(line);
        asio::async_write(socket_, asio::buffer(answer_),
                          [self = shared_from_this()](const boost::system::error_code&,
                                                      std::size_t) { self->finish(); });
    }

    // Writes `line`, then keeps the connection until the client closes it
    // or `longest` passes, when it writes the end line and ends it; the
    // release goes with the connection.
    void hold(std::string line, std::chrono::milliseconds longest,
              std::shared_ptr<Release> release) {
        release_ = std::move(release);
        answer_ = std::move(line);
        asio::async_write(socket_, asio::buffer(answer_),
                          [self = shared_from_this(), longest](
                              const boost::system::error_code& error, std::size_t) {
                              if (error) {
                                  self->finish();
                                  return;
                              }
                              self->endAfter(longest);
                              self->awaitClose();
                          });
    }

    // Writes the end line of a held connection, once, and ends it.
    void end() {
        if (!ended_ && !finished_) {
            ended_ = true;
            answer(protocol::endedLine());
        }
    }

  private:
    void onRead(const boost::system::error_code& error, std::size_t size) {
        read_ = true;
        timer_.cancel();
        if (error == asio::error::not_found) {
            answer(protocol::errorLine(protocol::errorFor(protocol::ErrorCode::tooLong)));
        } else if (error && timedOut_) {
            answer(protocol::errorLine(protocol::errorFor(protocol::ErrorCode::timedOut)));
        } else if (error) {
            // Gone before a whole line: nobody to answer.
            finish();
        } else {
            // `size` counts up to and including the "\n", though the buffer may hold more after
            // it. For {"verb":"x"} and its newline, size is 13 and 12 bytes are parsed.
            std::variant<protocol::Request, protocol::Error> request =
                protocol::readRequest(std::string_view(buffer_).substr(0, size - 1));
            if (protocol::Request* valid = std::get_if<protocol::Request>(&request)) {
                server_.onRequest(shared_from_this(), std::move(*valid));
            } else {
                answer(protocol::errorLine(std::get<protocol::Error>(request)));
            }
        }
    }

    // Only once the answer is written, so that the end line never
    // overlaps it.
    void endAfter(std::chrono::milliseconds longest) {
        timer_.expires_after(longest);
        timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            if (const std::shared_ptr<Connection> self = weak.lock(); self && !error) {
                self->end();
            }
        });
    }

    // What a held client sends is not read as anything: only its end counts.
    // A client that shuts its side down is answered with the end line once
    // the release has run, so that a client that waits for it knows the
    // hold is over in the agent too.
    void awaitClose() {
        socket_.async_read_some(
            asio::buffer(ignored_),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                if (!error) {
                    self->awaitClose();
                } else if (error == asio::error::operation_aborted) {
                    return;
                } else if (self->release_ && !self->ended_) {
                    self->server_.releaseThenEnd(std::exchange(self->release_, nullptr),
                                                 self->weak_from_this());
                } else {
                    self->finish();
                }
            });
    }

    void finish() {
        if (finished_) {
            return;
        }
        finished_ = true;
        timer_.cancel();
        boost::system::error_code ignored;
        socket_.shutdown(Socket::shutdown_both, ignored);
        socket_.close(ignored);
        server_.onFinished(shared_from_this());
    }

    ControlServer& server_;
    Socket socket_;
    asio::steady_timer timer_;
    std::string buffer_;
    std::string answer_;
    std::array<char, 256> ignored_{};
    std::shared_ptr<Release> release_;
    bool timedOut_ = false;
    bool read_ = false;
    bool ended_ = false;
    bool finished_ = false;
};

std::variant<std::unique_ptr<ControlServer>, ControlSocketError> ControlServer::start(
    const std::filesystem::path& folder, const InstanceLock& heldLock, MainQueue& mainQueue,
    ControlVerbs verbs, Limits limits) {
    std::variant<ControlSocket, ControlSocketError> socket =
        ControlSocket::listen(folder, heldLock);
    if (ControlSocketError* error = std::get_if<ControlSocketError>(&socket)) {
        return std::move(*error);
    }
    return std::unique_ptr<ControlServer>(new ControlServer(
        std::move(std::get<ControlSocket>(socket)), mainQueue, std::move(verbs), limits));
}

ControlServer::ControlServer(ControlSocket socket, MainQueue& mainQueue, ControlVerbs verbs,
                             Limits limits)
    : mainQueue_(mainQueue),
      verbs_(std::move(verbs)),
      limits_(limits),
      socket_(std::move(socket)),
      acceptor_(context_, asio::local::stream_protocol(), socket_.releaseListener()) {
    // Must come before the thread starts: run() returns at once when the context has no work.
    accept();
    thread_ = std::thread([this] {
        // Linux allows 15 characters and a terminating null in a thread name; this one is exactly
        // 15.
        pthread_setname_np(pthread_self(), "kelomar.control");
        context_.run();
    });
}

ControlServer::~ControlServer() {
    context_.stop();
    // After the join no handler is running, so the members can be destroyed without a lock.
    thread_.join();
    // Only now: the server's thread copies this pointer for every verb it
    // queues.
    alive_.reset();
}

void ControlServer::accept() {
    acceptor_.async_accept([this](const boost::system::error_code& error, Socket socket) {
        onAccept(error, std::move(socket));
    });
}

void ControlServer::onAccept(const boost::system::error_code& error, Socket socket) {
    // The accept was cancelled, so no new one is started.
    if (error == asio::error::operation_aborted) {
        return;
    }
    if (error) {
        // Out of descriptors, say: try again a little later, not in a loop.
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([this](const boost::system::error_code& waited) {
            if (!waited) {
                accept();
            }
        });
        // Returning here leaves the next accept to the timer; going on would start one at once and
        // a second when the timer fires.
        return;
    }
    if (ControlSocket::peerUid(socket.native_handle()) != ::geteuid()) {
        // Another user: closed unread, told nothing.
        boost::system::error_code ignored;
        socket.close(ignored);
    } else if (connections_.size() >= limits_.maxConnections) {
        // Best effort, without waiting: the line fits any socket buffer.
        boost::system::error_code ignored;
        // A client that does not read must not block this thread, which serves every other
        // connection.
        socket.non_blocking(true, ignored);
        asio::write(
            socket,
            asio::buffer(protocol::errorLine(protocol::errorFor(protocol::ErrorCode::busy))),
            ignored);
        socket.close(ignored);
    } else {
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        // Counted from here until it finishes, including while its verb waits on the main context.
        // With a limit of 8, a ninth connection is told "busy".
        connections_.insert(connection);
        connection->readRequest();
    }
    accept();
}

void ControlServer::onRequest(const std::shared_ptr<Connection>& connection,
                              protocol::Request request) {
    const auto verb = verbs_.find(request.verb);
    if (verb == verbs_.end()) {
        connection->answer(
            protocol::errorLine(protocol::errorFor(protocol::ErrorCode::unknownVerb)));
        return;
    }
    // The connection is held by `connections_` until it finishes; the verb's
    // task holds it weakly, and reaches the server's thread only while the
    // server (and so its io_context) is alive.
    mainQueue_.post([alive = std::weak_ptr<const bool>(alive_), run = verb->second,
                     fields = std::move(request.fields),
                     weak = std::weak_ptr<Connection>(connection),
                     executor = context_.get_executor(), &mainQueue = mainQueue_] {
        if (alive.expired()) {
            return;
        }
        ControlReply reply = run(fields);
        std::optional<std::chrono::milliseconds> longest;
        std::shared_ptr<Release> release;
        if (reply.hold) {
            longest = reply.hold->longest;
            release = std::make_shared<Release>(mainQueue, std::move(reply.hold->release));
        }
        asio::post(executor, [weak, line = protocol::answerLine(reply.answer), longest,
                              release = std::move(release)]() mutable {
            const std::shared_ptr<Connection> open = weak.lock();
            if (!open) {
                return;
            }
            if (longest) {
                open->hold(std::move(line), *longest, std::move(release));
            } else {
                open->answer(std::move(line));
            }
        });
    });
}

void ControlServer::releaseThenEnd(std::shared_ptr<Release> release,
                                   std::weak_ptr<Connection> connection) {
    mainQueue_.post([alive = std::weak_ptr<const bool>(alive_), release = std::move(release),
                     connection = std::move(connection), executor = context_.get_executor()] {
        release->runNow();
        if (alive.expired()) {
            return;
        }
        asio::post(executor, [connection] {
            if (const std::shared_ptr<Connection> open = connection.lock()) {
                open->end();
            }
        });
    });
}

void ControlServer::onFinished(const std::shared_ptr<Connection>& connection) {
    connections_.erase(connection);
}

}  // namespace kelomar
