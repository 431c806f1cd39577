// SPDX-License-Identifier: Apache-2.0
// Opens many host control connections to a kelomar-relay, each with its own
// random token and the host id derived from it, and keeps them open and idle
// (answering the relay's pings) until SIGTERM or SIGINT. The connections
// come in turn from SOURCES loopback addresses, 127.0.0.1 to 127.0.0.SOURCES,
// so that no one source runs short of ports. Prints a line each time STEP
// more are registered (or failed): how long that step took, and the CPU time
// that this program and the relay (its /proc entry) spent in it; and one line
// once every connection is registered, or failed.
//
// Usage: relay_idle_client PORT COUNT [--parallel N] [--sources N] [--step N]
//                          [--relay-pid PID]
#include <netinet/in.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "bench_host.h"
#include "pipes/asio.h"
#include "pipes/web_socket_stream.h"

namespace kelomar {
namespace {

namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

constexpr int kMaxSources = 254;

struct Options {
    std::uint16_t port = 0;
    int count = 0;
    int parallel = 100;
    int sources = 1;
    int step = 1000;
    int relayPid = 0;
};

// CPU time (user and system) of this process, in seconds.
double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time of process `pid` from /proc/PID/stat, in seconds; 0 without one.
double processCpuSeconds(int pid) {
    if (pid == 0) {
        return 0;
    }
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), {}};
    // Fields 14 and 15 (utime, stime) count from after the command's ")".
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(end + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Opens the connections, at most `parallel` upgrades at a time.
class Load {
  public:
    Load(asio::io_context& context, const Options& options)
        : context_(context), options_(options), started_(Clock::now()) {
        stepStarted_ = {started_, ownCpuSeconds(), processCpuSeconds(options_.relayPid)};
    }

    void run() {
        for (int i = 0; i < options_.parallel && next_ < options_.count; ++i) {
            openNext();
        }
    }

  private:
    struct Connection {
        explicit Connection(asio::io_context& context)
            : ws(ByteStream(beast::tcp_stream(context))) {}
        WebSocketStream ws;
        beast::flat_buffer buffer;
    };

    struct Sample {
        Clock::time_point when;
        double ownCpu;
        double relayCpu;
    };

    // 127.0.0.1 for the first connection, 127.0.0.2 for the second, ...
    asio::ip::address_v4 sourceOf(int connection) const {
        return asio::ip::address_v4(asio::ip::address_v4::loopback().to_uint() +
                                    connection % options_.sources);
    }

    void openNext() {
        auto connection = std::make_shared<Connection>(context_);
        const bench::BenchHost credentials = bench::newBenchHost();
        connection->ws.set_option(websocket::stream_base::decorator(
            [authorization = "Bearer " + credentials.token](websocket::request_type& request) {
                request.set(beast::http::field::authorization, authorization);
            }));
        const std::string target = "/v1/host?id=" + credentials.hostId;
        tcp::socket& socket = beast::get_lowest_layer(connection->ws).socket();
        boost::system::error_code error;
        socket.open(tcp::v4(), error);
        // The port is chosen at connect() for the whole address pair, not
        // reserved for the source address alone at bind().
        const int on = 1;
        if (!error && ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on,
                                   sizeof on) != 0) {
            error.assign(errno, boost::system::system_category());
        }
        if (!error) {
            socket.bind(tcp::endpoint(sourceOf(next_), 0), error);
        }
        ++next_;
        if (error) {
            std::fprintf(stderr, "cannot open a socket: %s\n", error.message().c_str());
            asio::post(context_, [this] { finished(false); });
            return;
        }
        const tcp::endpoint relay(asio::ip::address_v4::loopback(), options_.port);
        beast::get_lowest_layer(connection->ws)
            .async_connect(relay, [this, connection, target](const boost::system::error_code& e) {
                if (e) {
                    finished(false);
                    return;
                }
                connection->ws.async_handshake(
                    "127.0.0.1", target,
                    [this, connection](const boost::system::error_code& upgrade) {
                        finished(!upgrade);
                        if (!upgrade) {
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

    void finished(bool ok) {
        (ok ? opened_ : failed_) += 1;
        const int done = opened_ + failed_;
        if (done % options_.step == 0 || done == options_.count) {
            const Sample now{Clock::now(), ownCpuSeconds(), processCpuSeconds(options_.relayPid)};
            const std::chrono::duration<double> took = now.when - stepStarted_.when;
            std::printf("step hosts=%d seconds=%.3f client_cpu=%.3f relay_cpu=%.3f failed=%d\n",
                        done, took.count(), now.ownCpu - stepStarted_.ownCpu,
                        now.relayCpu - stepStarted_.relayCpu, failed_);
            std::fflush(stdout);
            stepStarted_ = now;
        }
        if (next_ < options_.count) {
            openNext();
        } else if (done == options_.count) {
            const std::chrono::duration<double> took = Clock::now() - started_;
            std::printf("registered %d of %d control connections in %.2f s (%d failed)\n", opened_,
                        options_.count, took.count(), failed_);
            std::fflush(stdout);
        }
    }

    asio::io_context& context_;
    const Options options_;
    Clock::time_point started_;
    Sample stepStarted_{};
    // These counters need no lock, because every handler runs on the one thread that calls
    // context.run().
    int next_ = 0;
    int opened_ = 0;
    int failed_ = 0;
};

std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && stop == text.data() + text.size() && value > 0
               ? std::optional<int>(value)
               : std::nullopt;
}

std::optional<Options> parse(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        return std::nullopt;
    }
    Options options;
    const std::optional<int> port = number(argv[1]);
    const std::optional<int> count = number(argv[2]);
    if (!port || *port > 65535 || !count) {
        return std::nullopt;
    }
    options.port = static_cast<std::uint16_t>(*port);
    options.count = *count;
    for (int i = 3; i < argc; i += 2) {
        const std::string_view flag = argv[i];
        const std::optional<int> value = number(argv[i + 1]);
        if (!value) {
            return std::nullopt;
        }
        if (flag == "--parallel") {
            options.parallel = *value;
        } else if (flag == "--sources" && *value <= kMaxSources) {
            options.sources = *value;
        } else if (flag == "--step") {
            options.step = *value;
        } else if (flag == "--relay-pid") {
            options.relayPid = *value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace
}  // namespace kelomar

int main(int argc, char** argv) {
    using namespace kelomar;
    const std::optional<Options> options = parse(argc, argv);
    if (!options || sodium_init() < 0) {
        std::fprintf(stderr,
                     "usage: relay_idle_client PORT COUNT [--parallel N] [--sources N (at most "
                     "%d)] [--step N] [--relay-pid PID]\n",
                     kMaxSources);
        return 2;
    }
    asio::io_context context(1);
    Load load(context, *options);
    load.run();
    asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { context.stop(); });
    context.run();
    return 0;
}
