// SPDX-License-Identifier: Apache-2.0
#include "relay/test_web_socket.h"

#include <stdexcept>

namespace kelomar::test {
namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;
using Error = boost::system::error_code;

// Drives a WebSocket client and one-shot HTTP requests against a server on the loopback address,
// turning asynchronous operations into blocking calls. A TestWebSocket call starts an operation
// whose handler stores its outcome in a member, then turns the private io_context through runUntil
// until that outcome appears or the limit passes. Handshakes, sends, pings and closes share
// writeResult_, while reads share readResult_ and one buffer, so calls must come one at a time. A
// finished read stays in readResult_ until receive takes it. httpRequest instead keeps its own
// context and locals, and runs that context until no work is left.
tcp::endpoint loopback(std::uint16_t port) {
    return {asio::ip::address_v4::loopback(), port};
}

// A connection to 127.0.0.1:`port`, over TLS when the options give a context.
WebSocketStream connectedStream(asio::io_context& context, std::uint16_t port,
                                const TestWebSocket::Options& options) {
    // Opened here rather than by connect, because bind and the buffer option below need an open
    // socket. It is an IPv4 socket, so a source address must be IPv4 too.
    tcp::socket socket(context, tcp::v4());
    if (options.source) {
        // Port 0 lets the system pick a free port on the chosen address.
        socket.bind({*options.source, 0});
    }
    // Has to precede connect: TCP settles its window scale in the opening handshake, from the
    // buffer size of that moment.
    if (options.receiveBuffer > 0) {
        socket.set_option(asio::socket_base::receive_buffer_size(options.receiveBuffer));
    }
    socket.connect(loopback(port));
    beast::tcp_stream connected(std::move(socket));
    if (options.tls != nullptr) {
        return WebSocketStream(ByteStream(std::move(connected), *options.tls));
    }
    return WebSocketStream(ByteStream(std::move(connected)));
}

}  // namespace

template <typename Done>
bool TestWebSocket::runUntil(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The result is tested before the clock, so one that is already there counts even with a limit
    // of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // A context that ran out of work stays stopped, and run_one_for would then return at once
        // without running a handler of the next operation.
        context_.restart();
        // Waits in short slices so that the deadline is looked at again even when no handler runs;
        // the limit can be overshot by about one slice.
        context_.run_one_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The stream is built on context_, which is declared before it and therefore exists first and is
// destroyed last.
TestWebSocket::TestWebSocket(std::uint16_t port, const std::string& target, const Options& options)
    : stream_(connectedStream(context_, port, options)) {
    // Must be set before the handshake, which calls it while building the upgrade request. It
    // holds copies because the stream keeps it beyond the caller's options.
    stream_.set_option(websocket::stream_base::decorator(
        [authorization = options.authorization,
         headers = options.headers](websocket::request_type& request) {
            if (authorization) {
                request.set(http::field::authorization, *authorization);
            }
            // Insert adds a field even when the name is present already, so a test can send the
            // same header twice; set above would replace it.
            for (const auto& [name, value] : headers) {
                request.insert(name, value);
            }
        }));
    // Raised above Beast's default of 16 MiB, beyond which a read fails.
    stream_.read_message_max(64 * 1024 * 1024);
    // Beast calls this only from within a read, so pongs are counted only while one is running;
    // ping relies on that and starts one.
    stream_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        pongs_ += kind == websocket::frame_type::pong ? 1 : 0;
    });
    // Both the plain and the TLS path end in this handler exactly once, so the single wait below
    // covers one handshake or two.
    auto finish = [this](const Error& error) { writeResult_ = error; };
    if (stream_.next_layer().tls() != nullptr) {
        stream_.next_layer().async_handshake(
            asio::ssl::stream_base::client, [this, target, finish](const Error& error) {
                if (error) {
                    finish(error);
                } else {
                    stream_.async_handshake("localhost", target, finish);
                }
            });
    } else {
        stream_.async_handshake("127.0.0.1", target, finish);
    }
    if (!runUntil([&] { return writeResult_.has_value(); }, kLimit)) {
        throw boost::system::system_error(asio::error::timed_out, "upgrade");
    }
    // Emptying the slot matters: a result left behind would look like the completion of the next
    // send.
    if (const Error error = *std::exchange(writeResult_, std::nullopt)) {
        throw boost::system::system_error(error, "upgrade");
    }
}

// Drops the connection without a close handshake; a test that wants one calls close first.
TestWebSocket::~TestWebSocket() = default;

// Writes with the final flag set, so it also completes a message begun by sendFragment. The text
// or binary choice then has no effect, since the first frame fixed the kind.
void TestWebSocket::send(std::string_view payload, bool binary) {
    stream_.binary(binary);
    stream_.async_write(asio::buffer(payload.data(), payload.size()),
                        [this](const Error& error, std::size_t) { writeResult_ = error; });
    // The second operand runs only once a result exists, and both takes it and tests it for an
    // error; a time-out and a failed write throw alike.
    if (!runUntil([&] { return writeResult_.has_value(); }, kLimit) ||
        *std::exchange(writeResult_, std::nullopt)) {
        throw std::runtime_error("cannot send");
    }
}

void TestWebSocket::sendFragment(std::string_view payload, bool binary) {
    stream_.binary(binary);
    stream_.async_write_some(false, asio::buffer(payload.data(), payload.size()),
                             [this](const Error& error, std::size_t) { writeResult_ = error; });
    if (!runUntil([&] { return writeResult_.has_value(); }, kLimit) ||
        *std::exchange(writeResult_, std::nullopt)) {
        throw std::runtime_error("cannot send");
    }
}

void TestWebSocket::startRead() {
    // A completed read that nobody took still has its message in buffer_, which a new read would
    // clear.
    if (reading_ || readResult_) {
        return;
    }
    reading_ = true;
    // async_read appends, so without this a message would begin with the bytes of the one before.
    buffer_.clear();
    stream_.async_read(buffer_, [this](const Error& error, std::size_t) {
        reading_ = false;
        readResult_ = error;
    });
}

// Picks up a read that ping or a timed-out receive left pending or finished, so no message is lost
// between calls.
TestWebSocket::Event TestWebSocket::receive(std::chrono::milliseconds limit) {
    startRead();
    if (!runUntil([&] { return readResult_.has_value(); }, limit)) {
        throw std::runtime_error("nothing received in time");
    }
    const Error result = *std::exchange(readResult_, std::nullopt);
    if (result) {
        // A close frame that arrived counts even when the TCP teardown after
        // it failed: Boost 1.74's server-side teardown may close with bytes
        // still unread, and the reset then ends our side's teardown.
        return Closed{stream_.reason().code};
    }
    return Message{beast::buffers_to_string(buffer_.data()), stream_.got_binary()};
}

std::uint16_t TestWebSocket::closeCode(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    try {
        for (;;) {
            // One deadline covers all skipped messages: with a limit of 5 s and a message after 3
            // s, the next receive gets 2 s. Once time is up the value is clamped to 0, which still
            // takes a read that has already completed.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const Event event = receive(std::max(left, std::chrono::milliseconds(0)));
            if (const Closed* closed = std::get_if<Closed>(&event)) {
                return closed->code;
            }
        }
    } catch (const std::runtime_error&) {
        return 0;
    }
}

bool TestWebSocket::ping(std::chrono::milliseconds limit) {
    const std::size_t before = pongs_;
    // Only a failure is stored, since a written ping says nothing about the pong and must not end
    // the wait.
    stream_.async_ping({}, [this](const Error& error) {
        if (error) {
            writeResult_ = error;
        }
    });
    startRead();
    const bool answered =
        runUntil([&] { return pongs_ > before || writeResult_ || readResult_; }, limit) &&
        pongs_ > before;
    // A ping error left here would be taken for the outcome of the next send.
    writeResult_.reset();
    return answered;
}

void TestWebSocket::close(std::uint16_t code) {
    stream_.async_close(websocket::close_reason(code),
                        [this](const Error& error) { writeResult_ = error; });
    // The outcome is dropped, so a failed or timed-out close goes unreported.
    runUntil([&] { return writeResult_.has_value(); }, kLimit);
    writeResult_.reset();
}

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const TestWebSocket::Message& message, std::ostream* out) {
    *out << (message.binary ? "binary" : "text") << " message of " << message.payload.size()
         << " bytes: \"" << message.payload.substr(0, 32) << '"';
}

void PrintTo(const TestWebSocket::Closed& closed, std::ostream* out) {
    *out << "closed with " << closed.code;
}

HttpReply httpGet(std::uint16_t port, const std::string& target) {
    return httpRequest(port, http::verb::get, target);
}

namespace {

// Writes `request` and reads the answer into `parser`, noting the first failure.
void exchange(ByteStream& stream, const http::request<http::empty_body>& request,
              beast::flat_buffer& buffer, http::response_parser<http::string_body>& parser,
              Error& failure) {
    http::async_write(stream, request, [&](const Error& written, std::size_t) {
        if (written) {
            failure = written;
            return;
        }
        // Started from the write's handler, so reading begins only after the whole request is out.
        // The references held here belong to httpRequest and last until its context has run dry.
        http::async_read(stream, buffer, parser,
                         [&](const Error& read, std::size_t) { failure = read; });
    });
}

}  // namespace

HttpReply httpRequest(std::uint16_t port, http::verb method, const std::string& target,
                      asio::ssl::context* tls) {
    asio::io_context context;
    beast::tcp_stream connected(context);
    connected.connect(loopback(port));
    ByteStream stream =
        tls != nullptr ? ByteStream(std::move(connected), *tls) : ByteStream(std::move(connected));
    // One deadline for the TLS handshake, the write and the read together. When it expires the
    // pending operation fails, which lets run() below return.
    stream.next_layer().expires_after(TestWebSocket::kLimit);
    http::request<http::empty_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::response_parser<http::string_body> parser;
    // The answer to HEAD says the length of a body it does not send.
    parser.skip(method == http::verb::head);
    beast::flat_buffer buffer;
    Error failure;
    if (stream.tls() == nullptr) {
        exchange(stream, request, buffer, parser, failure);
    } else {
        stream.async_handshake(asio::ssl::stream_base::client, [&](const Error& shaken) {
            if (shaken) {
                failure = shaken;
                return;
            }
            exchange(stream, request, buffer, parser, failure);
        });
    }
    // Returns when no operation is left, so failure and parser are final from here on.
    context.run();
    if (failure) {
        throw boost::system::system_error(failure,
                                          std::string(http::to_string(method)) + " " + target);
    }
    HttpReply reply{parser.get().result_int(), parser.get().body(), {}};
    for (const auto& field : parser.get()) {
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return reply;
}

}  // namespace kelomar::test
