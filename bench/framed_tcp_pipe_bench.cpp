// SPDX-License-Identifier: Apache-2.0
// Loopback throughput of FramedTCPPipe next to a raw Asio socket pair doing
// the same framed writes and reads, on one thread each run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <functional>

#include "pipes/framed_tcp_pipe.h"

namespace kelomar {
namespace {

constexpr std::size_t kMessage = 65'535;
constexpr int kMessagesPerIteration = 64;

struct Connected {
    asio::io_context context;
    tcp::socket sender{context};
    tcp::socket receiver{context};
    Connected() {
        tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
        sender.connect(acceptor.local_endpoint());
        receiver = acceptor.accept();
    }
};

void FramedPipe(benchmark::State& state) {
    Connected c;
    auto sender = std::make_shared<FramedTCPPipe>(std::move(c.sender));
    auto receiver = std::make_shared<FramedTCPPipe>(std::move(c.receiver));
    sender->start([](const TransportEvent&) {});
    receiver->start([](const TransportEvent&) {});
    std::vector<Bytes> messages;
    for (auto _ : state) {
        // The pipe takes ownership of what it sends; the copies are made
        // outside the timing, as a session hands over each sealed chunk.
        state.PauseTiming();
        messages.assign(kMessagesPerIteration, Bytes(kMessage, 0x42));
        state.ResumeTiming();
        int received = 0;
        std::function<void()> next = [&] {
            receiver->receive([&](MessagePipe::Received r) {
                if (!r.error && ++received < kMessagesPerIteration) {
                    next();
                }
            });
        };
        next();
        // One send in flight at a time, as a session relays.
        int sent = 0;
        std::function<void()> sendNext = [&] {
            sender->send(std::move(messages[sent]), [&](std::optional<TransportError>) {
                if (++sent < kMessagesPerIteration) {
                    sendNext();
                }
            });
        };
        sendNext();
        c.context.restart();
        while (received < kMessagesPerIteration) {
            c.context.run_one();
        }
    }
    state.SetBytesProcessed(state.iterations() * kMessagesPerIteration * kMessage);
}

void RawSocket(benchmark::State& state) {
    Connected c;
    const Bytes message(kMessage, 0x42);
    const std::array<std::uint8_t, 2> header{0xFF, 0xFF};
    std::array<std::uint8_t, 2> length{};
    Bytes body(kMessage);
    for (auto _ : state) {
        int received = 0;
        std::function<void()> next = [&] {
            asio::async_read(c.receiver, asio::buffer(length), [&](auto error, std::size_t) {
                if (error) {
                    return;
                }
                body.resize(std::size_t{length[0]} << 8 | length[1]);
                asio::async_read(c.receiver, asio::buffer(body), [&](auto bodyError, std::size_t) {
                    if (!bodyError && ++received < kMessagesPerIteration) {
                        next();
                    }
                });
            });
        };
        next();
        int sent = 0;
        std::function<void()> sendNext = [&] {
            const std::array<asio::const_buffer, 2> frame{asio::buffer(header),
                                                          asio::buffer(message)};
            asio::async_write(c.sender, frame, [&](auto, std::size_t) {
                if (++sent < kMessagesPerIteration) {
                    sendNext();
                }
            });
        };
        sendNext();
        c.context.restart();
        while (received < kMessagesPerIteration) {
            c.context.run_one();
        }
    }
    state.SetBytesProcessed(state.iterations() * kMessagesPerIteration * kMessage);
}

BENCHMARK(FramedPipe)->UseRealTime();
BENCHMARK(RawSocket)->UseRealTime();

}  // namespace
}  // namespace kelomar

// Every message is a fresh 64 KiB buffer; without these, glibc hands freed
// heap tops back to the kernel and the run measures page faults instead of
// the pipe.
int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
