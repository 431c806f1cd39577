// SPDX-License-Identifier: Apache-2.0
// Opens many host control connections to a kelomar-relay, each with its own
// random token and the host id derived from it, and keeps them open and idle
// (answering the relay's pings) until SIGTERM or SIGINT. Prints
// one line once every connection is registered, or failed.
//
// Usage: relay_idle_client PORT COUNT [PARALLEL]
#include <sodium.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench_host.h"
#include "pipes/asio.h"

namespace kelomar {
namespace {

namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// Opens the connections, at most `parallel` upgrades at a time.
class Load {
  public:
    // Keeps a reference to the context, which must outlive this object. The clock for the final
    // report starts here, so run() should follow at once.
    Load(asio::io_context& context, std::uint16_t port, int count, int parallel)
        : context_(context),
          endpoint_(asio::ip::address_v4::loopback(), port),
          count_(count),
          parallel_(parallel),
          started_(Clock::now()) {}

    // Starts only the first wave; finished() starts the rest one by one. With 250 connections and
    // 100 in parallel, 100 begin here and 150 follow as earlier ones end.
    void run() {
        for (int i = 0; i < parallel_ && next_ < count_; ++i) {
            openNext();
        }
    }

  private:
    // Owned by the handlers of its pending operations: when the last one lets go, the socket
    // closes.
    struct Connection {
        explicit Connection(asio::io_context& context) : ws(context) {}
        websocket::stream<beast::tcp_stream> ws;
        beast::flat_buffer buffer;
    };

    void openNext() {
        ++next_;
        auto connection = std::make_shared<Connection>(context_);
        const bench::BenchHost credentials = bench::newBenchHost();
        // The decorator runs later, when the upgrade request is built, so it holds its own copy of
        // the header value.
        connection->ws.set_option(websocket::stream_base::decorator(
            [authorization = "Bearer " + credentials.token](websocket::request_type& request) {
                request.set(beast::http::field::authorization, authorization);
            }));
        const std::string target = "/v1/host?id=" + credentials.hostId;
        beast::get_lowest_layer(connection->ws)
            .async_connect(endpoint_, [this, connection,
                                       target](const boost::system::error_code& error) {
                if (error) {
                    finished(false);
                    return;
                }
                connection->ws.async_handshake(
                    "127.0.0.1", target, [this, connection](const boost::system::error_code& e) {
                        // Frees the slot whether or not the upgrade worked. Only a successful
                        // connection goes on to idle(); a failed one is released with this
                        // handler.
                        finished(!e);
                        if (!e) {
                            idle(connection);
                        }
                    });
            });
    }

    // Keeps a read pending for ever: pings are answered while it is.
    void idle(const std::shared_ptr<Connection>& connection) {
        connection->ws.async_read(
            connection->buffer,
            [this, connection](const boost::system::error_code& error, std::size_t) {
                // Starting no further read drops the last reference and closes the connection. The
                // totals stay as they were, since they count registrations only.
                if (error) {
                    return;
                }
                // Without this, messages received over a long idle time would pile up in the
                // buffer.
                connection->buffer.clear();
                idle(connection);
            });
    }

    // Runs once per connection. With a count of 3 and 2 in parallel, the first result starts the
    // third connection, the second finds results still outstanding, and the third prints the line.
    void finished(bool ok) {
        (ok ? opened_ : failed_) += 1;
        if (next_ < count_) {
            openNext();
        } else if (opened_ + failed_ == count_) {
            const std::chrono::duration<double> took = Clock::now() - started_;
            std::printf("registered %d of %d control connections in %.2f s (%d failed)\n", opened_,
                        count_, took.count(), failed_);
            // The process stays alive after this line, so a reader on a pipe would otherwise not
            // see it until exit.
            std::fflush(stdout);
        }
    }

    asio::io_context& context_;
    tcp::endpoint endpoint_;
    int count_;
    int parallel_;
    Clock::time_point started_;
    // These counters need no lock, because every handler runs on the one thread that calls
    // context.run().
    int next_ = 0;
    int opened_ = 0;
    int failed_ = 0;
};

// Accepts a positive decimal only if it fills the whole text: "12x", "0", "-5", an empty string
// and a value too big for int all give nullopt.
std::optional<int> number(const char* text) {
    int value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end && value > 0 ? std::optional<int>(value)
                                                            : std::nullopt;
}

}  // namespace
}  // namespace kelomar

int main(int argc, char** argv) {
    using namespace kelomar;
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: relay_idle_client PORT COUNT [PARALLEL]\n");
        return 2;
    }
    const int port = number(argv[1]).value_or(0);
    const int count = number(argv[2]).value_or(0);
    const int parallel = argc == 4 ? number(argv[3]).value_or(0) : 100;
    // The upper bound must be checked before the cast below, where 65,536 would wrap to 0.
    // sodium_init() returns 1 when already initialised, so only a negative result is a failure.
    if (port == 0 || port > 65535 || count == 0 || parallel == 0 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: relay_idle_client PORT COUNT [PARALLEL]\n");
        return 2;
    }
    asio::io_context context(1);
    Load load(context, static_cast<std::uint16_t>(port), count, parallel);
    load.run();
    // The pending signal wait also keeps run() from returning if every connection fails or closes.
    asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { context.stop(); });
    context.run();
    return 0;
}
