// SPDX-License-Identifier: Apache-2.0
// The tunnel's hot path end to end on one thread: a source writes BYTES
// (default 256 MiB) into a SealedBridge, which seals them into a FramedTCPPipe;
// a second SealedBridge, the far end, opens them and writes them to a sink.
// Both ends of a session thus run here, on loopback, with nothing else: run it
// under `valgrind --tool=callgrind` for instruction counts free of the noise
// of a shared machine, or alone for MB/s.
//
// Usage: sealed_bridge_bench [MiB]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>

#include "common/secret_bytes.h"
#include "pipes/framed_tcp_pipe.h"
#include "session/sealed_bridge.h"

namespace kelomar {
namespace {

constexpr std::size_t kWriteSize = 256 * 1024;

struct Connected {
    explicit Connected(asio::io_context& context) : near(context), far(context) {
        tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
        far.connect(acceptor.local_endpoint());
        near = acceptor.accept();
    }
    tcp::socket near;
    tcp::socket far;
};

NoiseCipherState cipher(std::uint8_t keyByte) {
    return NoiseCipherState(SecretBytes::copyOf(Bytes(NoiseCipherState::kKeySize, keyByte)));
}

int run(std::size_t bytes) {
    asio::io_context context;
    Connected source(context);  // source.far writes; the first bridge reads source.near
    Connected wire(context);    // the sealed messages
    Connected sink(context);    // the second bridge writes sink.near; sink.far reads

    auto sealing = std::make_shared<SealedBridge>(
        std::move(source.near), std::make_shared<FramedTCPPipe>(std::move(wire.near)),
        NoiseSession{cipher(1), cipher(2)});
    auto opening = std::make_shared<SealedBridge>(
        std::move(sink.near), std::make_shared<FramedTCPPipe>(std::move(wire.far)),
        NoiseSession{cipher(2), cipher(1)});
    sealing->start(nullptr, [](const BridgeEnd&) {});
    opening->start(nullptr, [](const BridgeEnd&) {});

    const Bytes block(kWriteSize, 0x42);
    std::size_t written = 0;
    std::function<void()> write = [&] {
        const std::size_t size = std::min(block.size(), bytes - written);
        asio::async_write(source.far, asio::buffer(block.data(), size),
                          [&, size](const boost::system::error_code& error, std::size_t) {
                              written += size;
                              if (!error && written < bytes) {
                                  write();
                              }
                          });
    };
    auto in = std::make_unique_for_overwrite<std::uint8_t[]>(kWriteSize);
    std::size_t read = 0;
    std::function<void()> readMore = [&] {
        sink.far.async_read_some(asio::buffer(in.get(), kWriteSize),
                                 [&](const boost::system::error_code& error, std::size_t size) {
                                     read += size;
                                     if (!error && read < bytes) {
                                         readMore();
                                     } else {
                                         sealing->stop();
                                         opening->stop();
                                     }
                                 });
    };
    const auto start = std::chrono::steady_clock::now();
    write();
    readMore();
    context.run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "bytes=" << read << " mbps=" << read / seconds / 1e6 << '\n';
    return read == bytes ? 0 : 1;
}

}  // namespace
}  // namespace kelomar

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    return kelomar::run(mib << 20);
}
