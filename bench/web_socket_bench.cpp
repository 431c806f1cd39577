// SPDX-License-Identifier: Apache-2.0
// Loopback throughput of WebSocketPipe ("ws", binary messages of 65,535
// bytes) next to a plain Asio TCP socket making the same writes, each to a
// peer on its own thread that reads and drops everything. Both send one
// message at a time and wait for its completion; the last line gives the
// pipe's share of the raw rate.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "pipes/asio.h"
#include "pipes/tls_context.h"
#include "pipes/web_socket_pipe.h"

namespace kelomar {
namespace {

constexpr std::size_t kMessageSize = 65'535;
constexpr const char* kPipeName = "WebSocketPipeSend";
constexpr const char* kRawName = "RawTcpSend";

// A peer on 127.0.0.1 that takes one connection and reads until it ends.
class Peer {
  public:
    template <typename Read>
    explicit Peer(Read read)
        : port_(acceptor_.local_endpoint().port()),
          thread_([this, read] { read(acceptor_.accept()); }) {}
    ~Peer() { thread_.join(); }

    unsigned short port() const { return port_; }

  private:
    asio::io_context io_;
    tcp::acceptor acceptor_{io_, {asio::ip::make_address_v4("127.0.0.1"), 0}};
    unsigned short port_;
    std::thread thread_;
};

void WebSocketPipeSend(benchmark::State& state) {
    Peer peer([](tcp::socket socket) {
        beast::websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        beast::flat_buffer buffer;
        boost::system::error_code error;
        while (!error) {
            ws.read(buffer, error);
            buffer.clear();
        }
    });
    asio::io_context io;
    // Between messages nothing is pending, which would stop the work queue.
    auto busy = asio::make_work_guard(io);
    asio::ssl::context tls = makeSystemTlsContext();
    const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/";
    auto pipe = std::make_shared<WebSocketPipe>(io.get_executor(), url, std::nullopt, tls);
    bool ready = false;
    pipe->start(
        [&](const TransportEvent& event) { ready = event.kind == TransportEvent::Kind::ready; });
    while (!ready) {
        io.run_one();
    }

    const Bytes message(kMessageSize, 0x5A);
    for (auto _ : state) {
        bool sent = false;
        // A copy per message, as callers hand over a new one each time.
        pipe->send(message, [&](std::optional<TransportError> error) {
            sent = true;
            if (error) {
                state.SkipWithError(error->systemDescription().c_str());
            }
        });
        while (!sent) {
            io.run_one();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
    pipe->close();
    busy.reset();
    io.run();
}

void RawTcpSend(benchmark::State& state) {
    Peer peer([](tcp::socket socket) {
        std::vector<std::uint8_t> buffer(kMessageSize);
        boost::system::error_code error;
        while (!error) {
            socket.read_some(asio::buffer(buffer), error);
        }
    });
    asio::io_context io;
    auto busy = asio::make_work_guard(io);
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), peer.port()});
    socket.set_option(tcp::no_delay(true));

    const Bytes message(kMessageSize, 0x5A);
    for (auto _ : state) {
        bool sent = false;
        auto copy = std::make_shared<Bytes>(message);
        asio::async_write(socket, asio::buffer(*copy),
                          [&, copy](const boost::system::error_code& error, std::size_t) {
                              sent = true;
                              if (error) {
                                  state.SkipWithError(error.message().c_str());
                              }
                          });
        while (!sent) {
            io.run_one();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
    socket.close();
}

BENCHMARK(WebSocketPipeSend)->Name(kPipeName)->UseRealTime()->MinTime(2.0);
BENCHMARK(RawTcpSend)->Name(kRawName)->UseRealTime()->MinTime(2.0);

// The console report, then the pipe's rate as a share of the raw socket's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.error_occurred == false) {
                rates_[run.run_name.function_name] = run.counters.at("bytes_per_second").value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (rates_.count(kPipeName) && rates_.count(kRawName) && rates_[kRawName] > 0) {
            std::printf("%s / %s throughput: %.2f\n", kPipeName, kRawName,
                        rates_[kPipeName] / rates_[kRawName]);
        }
    }

  private:
    std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace kelomar

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kelomar::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
