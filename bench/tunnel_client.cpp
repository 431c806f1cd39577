// SPDX-License-Identifier: Apache-2.0
// The measuring half of bench/tunnel.sh, and the stand-in VNC server it
// measures against. Every path carries the same byte stream from the same
// stand-in: straight over TCP, through an `ssh -L` forward (plain TCP on this
// side too), or through the agent, where this program is a paired client that
// completes the Noise handshake and opens every transport message. It reaches
// the agent on its LAN port, or through the relay over a WebSocket.
//
// Each command prints one line of key=value pairs for the script to read.
#include <sodium.h>
#include <sys/resource.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/sodium_init.h"
#include "noise/noise_cipher_state.h"
#include "noise/noise_initiator.h"
#include "pipes/asio.h"
#include "session/sealed_bridge.h"

namespace kelomar {
namespace {

using Clock = std::chrono::steady_clock;

// The stand-in greets like a VNC server, then the client's first byte picks
// what it does: kBulk and an 8-byte big-endian count asks for that many bytes
// as fast as they can be written; kEcho asks for everything to be echoed.
constexpr std::string_view kGreeting = "RFB 003.008\n";
constexpr std::uint8_t kBulk = 'B';
constexpr std::uint8_t kEcho = 'E';
constexpr std::size_t kEchoSize = 16;
constexpr std::string_view kHello = R"({"device":"tunnel bench"})";
// Large enough for a whole frame and then some, so that reads stay big.
constexpr std::size_t kReadBuffer = 256 * 1024;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- The stand-in VNC server ------------------------------------------------

// One connection to the stand-in, served asynchronously on the server's only
// thread, so that no thread start sits between a connect and its greeting.
class StandInConnection : public std::enable_shared_from_this<StandInConnection> {
  public:
    explicit StandInConnection(tcp::socket socket) : socket_(std::move(socket)) {}

    void start() {
        boost::system::error_code ignored;  // a client already gone fails below
        socket_.set_option(tcp::no_delay(true), ignored);
        asio::async_write(socket_, asio::buffer(kGreeting),
                          [self = shared_from_this()](auto error, auto) {
                              if (!error) {
                                  self->readRequest();
                              }
                          });
    }

  private:
    void readRequest() {
        asio::async_read(socket_, asio::buffer(request_), asio::transfer_exactly(1),
                         [self = shared_from_this()](auto error, auto) {
                             if (error) {
                                 return;
                             }
                             if (self->request_[0] == kBulk) {
                                 self->readCount();
                             } else if (self->request_[0] == kEcho) {
                                 self->echo();
                             }
                         });
    }

    void readCount() {
        asio::async_read(socket_, asio::buffer(request_.data() + 1, 8),
                         [self = shared_from_this()](auto error, auto) {
                             if (error) {
                                 return;
                             }
                             for (int i = 1; i <= 8; ++i) {
                                 self->left_ = self->left_ << 8 | self->request_[i];
                             }
                             self->writeBulk();
                         });
    }

    void writeBulk() {
        static const Bytes chunk = [] {
            Bytes bytes(kReadBuffer);
            randombytes_buf(bytes.data(), bytes.size());
            return bytes;
        }();
        if (left_ == 0) {
            awaitClose();
            return;
        }
        const std::size_t size = std::min<std::uint64_t>(left_, chunk.size());
        left_ -= size;
        asio::async_write(socket_, asio::buffer(chunk.data(), size),
                          [self = shared_from_this()](auto error, auto) {
                              if (!error) {
                                  self->writeBulk();
                              }
                          });
    }

    void echo() {
        socket_.async_read_some(
            asio::buffer(incoming_), [self = shared_from_this()](auto error, std::size_t size) {
                if (error) {
                    return;
                }
                asio::async_write(self->socket_, asio::buffer(self->incoming_.data(), size),
                                  [self](auto writeError, auto) {
                                      if (!writeError) {
                                          self->echo();
                                      }
                                  });
            });
    }

    // Closing only once the client has: its last bytes are never cut short.
    void awaitClose() {
        socket_.async_read_some(asio::buffer(incoming_),
                                [self = shared_from_this()](auto error, auto) {
                                    if (!error) {
                                        self->awaitClose();
                                    }
                                });
    }

    tcp::socket socket_;
    std::array<std::uint8_t, 9> request_{};  // the request byte and the bulk count
    std::uint64_t left_ = 0;
    std::array<std::uint8_t, 4096> incoming_;
};

void acceptNext(tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](const boost::system::error_code& error, tcp::socket socket) {
        if (!error) {
            std::make_shared<StandInConnection>(std::move(socket))->start();
        }
        acceptNext(acceptor);
    });
}

int serve(std::uint16_t port) {
    asio::io_context context;
    tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), port});
    std::cout << "port=" << acceptor.local_endpoint().port() << std::endl;
    acceptNext(acceptor);
    context.run();
    return 0;
}

// --- The pairing link ---------------------------------------------------------

struct Pairing {
    std::string hostId;
    X25519PublicKey hostKey{};
    SecretBytes psk{32};
};

void decodeKey(const std::string& text, std::span<std::uint8_t, 32> key) {
    std::size_t length = 0;
    if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        length != key.size()) {
        throw std::runtime_error("the pairing link holds no valid key");
    }
}

// The host key and psk from the first pairing link in `file`, as
// `kelomar-dovevevd --pairing` prints it (the link on a line of its own).
Pairing readPairing(const std::string& file) {
    std::ifstream in(file);
    std::string link;
    for (std::string line; link.empty() && std::getline(in, line);) {
        if (line.rfind("kelomar://", 0) == 0) {
            link = std::move(line);
        }
    }
    UriUriA uri;
    const char* errorAt = nullptr;
    if (link.empty() || uriParseSingleUriA(&uri, link.c_str(), &errorAt) != URI_SUCCESS) {
        throw std::runtime_error("no pairing link in " + file);
    }
    UriQueryListA* items = nullptr;
    int count = 0;
    const int dissected = uriDissectQueryMallocExA(
        &items, &count, uri.query.first, uri.query.afterLast, URI_FALSE, URI_BR_DONT_TOUCH);
    std::map<std::string, std::string> values;
    for (UriQueryListA* item = items; dissected == URI_SUCCESS && item; item = item->next) {
        values[item->key] = item->value ? item->value : "";
    }
    uriFreeQueryListA(items);
    uriFreeUriMembersA(&uri);
    Pairing pairing;
    pairing.hostId = values["id"];
    decodeKey(values["k"], pairing.hostKey);
    decodeKey(values["p"], std::span<std::uint8_t, 32>(pairing.psk.data(), 32));
    sodium_memzero(values["p"].data(), values["p"].size());
    return pairing;
}

// --- One connection to the stand-in -----------------------------------------

struct Options {
    std::uint16_t port = 0;
    std::optional<Pairing> pairing;
    bool viaRelay = false;  // the port is the relay's, not the agent's
    std::uint64_t bytes = std::uint64_t{1} << 30;
    int count = 10'000;
    double seconds = 2;
    int sessions = 4;
    int pid = 0;
};

// The one device every stream is.
X25519PrivateKey deviceKey() {
    return *X25519PrivateKey::fromRaw(Bytes(X25519PrivateKey::kSize, 0x42));
}

// A blocking byte stream to the stand-in through 127.0.0.1:`port`: plain TCP,
// or a session through the agent when given a pairing, in which case the
// handshake is complete when the constructor returns. Throws
// boost::system::system_error when the far end hangs up or turns it away.
// Every stream is one device, as a phone that connects again is: the agent
// lists one device however many streams there are.
class Stream {
  public:
    explicit Stream(const Options& options) {
        socket_.connect({asio::ip::address_v4::loopback(), options.port});
        socket_.set_option(tcp::no_delay(true));
        if (!options.pairing) {
            return;
        }
        if (options.viaRelay) {
            webSocket_.emplace(socket_);
            webSocket_->handshake("127.0.0.1:" + std::to_string(options.port),
                                  "/v1/connect?id=" + options.pairing->hostId);
            webSocket_->binary(true);
        }
        NoiseInitiator initiator(deviceKey(), options.pairing->hostKey,
                                 SecretBytes::copyOf(options.pairing->psk));
        writeMessage(initiator.writeHello(asBytes(kHello)));
        session_ = std::move(initiator.readServerHello(readMessage()).session);
    }

    void send(ByteView bytes) {
        if (session_) {
            writeMessage(session_->send.encrypt(bytes, {}));
        } else {
            asio::write(socket_, asio::buffer(bytes.data(), bytes.size()));
        }
    }

    // The next bytes from the stand-in, valid until the next call.
    ByteView receive() {
        if (!session_) {
            return {buffer_.get(), socket_.read_some(asio::buffer(buffer_.get(), kReadBuffer))};
        }
        std::span<std::uint8_t> message = readMessage();
        return message.first(session_->receive.decryptInPlace(message, {}));
    }

    // Reads until `size` bytes have come.
    void receiveExactly(std::size_t size) {
        for (std::size_t received = 0; received < size;) {
            received += receive().size();
        }
    }

  private:
    // The relay carries one transport message per WebSocket message; the LAN
    // port, a stream of them each behind its 2-byte length.
    void writeMessage(ByteView message) {
        if (webSocket_) {
            webSocket_->write(asio::buffer(message.data(), message.size()));
            return;
        }
        const std::array<std::uint8_t, 2> length{static_cast<std::uint8_t>(message.size() >> 8),
                                                 static_cast<std::uint8_t>(message.size())};
        const std::array<asio::const_buffer, 2> frame{asio::buffer(length),
                                                      asio::buffer(message.data(), message.size())};
        asio::write(socket_, frame);
    }

    // The next message, in place in the read buffer.
    std::span<std::uint8_t> readMessage() {
        if (webSocket_) {
            std::size_t size = 0;
            do {
                size +=
                    webSocket_->read_some(asio::buffer(buffer_.get() + size, kReadBuffer - size));
            } while (!webSocket_->is_message_done());
            return {buffer_.get(), size};
        }
        fill(2);
        const std::size_t length = std::size_t{buffer_[begin_]} << 8 | buffer_[begin_ + 1];
        fill(2 + length);
        const std::span<std::uint8_t> body(buffer_.get() + begin_ + 2, length);
        begin_ += 2 + length;
        return body;
    }

    // Makes `size` bytes from begin_ available, reading as much as the
    // socket has so that frames mostly arrive many at a time.
    void fill(std::size_t size) {
        if (begin_ + size > kReadBuffer) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        while (end_ - begin_ < size) {
            end_ += socket_.read_some(asio::buffer(buffer_.get() + end_, kReadBuffer - end_));
        }
    }

    asio::io_context context_;
    tcp::socket socket_{context_};
    std::optional<beast::websocket::stream<tcp::socket&>> webSocket_;  // via the relay only
    std::optional<NoiseSession> session_;
    // Left uninitialised: a connection touches only the pages it reads into.
    std::unique_ptr<std::uint8_t[]> buffer_ =
        std::make_unique_for_overwrite<std::uint8_t[]>(kReadBuffer);
    std::size_t begin_ = 0;  // framed input not yet consumed, LAN sessions only
    std::size_t end_ = 0;
};

std::unique_ptr<Stream> requestBulk(const Options& options, std::uint64_t bytes) {
    auto stream = std::make_unique<Stream>(options);
    stream->receiveExactly(kGreeting.size());
    std::array<std::uint8_t, 9> request{kBulk};
    for (int i = 8; i >= 1; --i, bytes >>= 8) {
        request[i] = static_cast<std::uint8_t>(bytes);
    }
    stream->send(request);
    return stream;
}

// --- Commands -----------------------------------------------------------------

// Nearest-rank percentile of sorted `values`.
double percentile(const std::vector<double>& values, double fraction) {
    if (values.empty()) {
        throw std::runtime_error("nothing was measured");
    }
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// User and system CPU seconds this process has used.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// From connect to the last byte: the handshake is noise next to the transfer.
// Also the CPU this end spent, receiving (and, through the agent, opening).
int bulk(const Options& options) {
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    std::unique_ptr<Stream> stream = requestBulk(options, options.bytes);
    stream->receiveExactly(options.bytes);
    std::cout << "mbps=" << options.bytes / secondsSince(start) / 1e6
              << " cpu_s=" << cpuSeconds() - cpuBefore << '\n';
    return 0;
}

int roundTrips(const Options& options) {
    constexpr int kWarmUp = 100;
    Stream stream(options);
    stream.receiveExactly(kGreeting.size());
    stream.send(std::array<std::uint8_t, 1>{kEcho});
    const std::array<std::uint8_t, kEchoSize> message{};
    std::vector<double> micros;
    for (int i = 0; i < kWarmUp + options.count; ++i) {
        const auto start = Clock::now();
        stream.send(message);
        stream.receiveExactly(message.size());
        if (i >= kWarmUp) {
            micros.push_back(secondsSince(start) * 1e6);
        }
    }
    std::sort(micros.begin(), micros.end());
    std::cout << "p50_us=" << percentile(micros, 0.5) << " p99_us=" << percentile(micros, 0.99)
              << '\n';
    return 0;
}

// From connect to the first byte of the greeting, a fresh connection each
// time. Connections come a short pause apart, as people's do, so that each
// finds the far end done with the one before.
int connectTimes(const Options& options) {
    constexpr int kWarmUp = 5;
    constexpr auto kPause = std::chrono::milliseconds(10);
    std::vector<double> micros;
    int failed = 0;
    for (int i = 0; i < kWarmUp + options.count; ++i) {
        std::this_thread::sleep_for(kPause);
        const auto start = Clock::now();
        try {
            Stream(options).receiveExactly(1);
        } catch (const boost::system::system_error&) {
            ++failed;  // e.g. refused while the agent still counts the previous session
            continue;
        }
        if (i >= kWarmUp) {
            micros.push_back(secondsSince(start) * 1e6);
        }
    }
    std::sort(micros.begin(), micros.end());
    std::cout << "p50_us=" << percentile(micros, 0.5) << " p99_us=" << percentile(micros, 0.99)
              << " failed=" << failed << '\n';
    return 0;
}

// One core sealing 65,519-byte messages, the agent's largest chunk, into one
// buffer, as the tunnel's cipher state seals them: the ceiling for a tunnel
// that seals each byte once.
int sealRate(const Options& options) {
    SecretBytes key(32);
    randombytes_buf(key.data(), key.size());
    NoiseCipherState cipher(std::move(key));
    const Bytes plaintext(SealedBridge::kMaxChunk, 0x42);
    Bytes sealed(plaintext.size() + NoiseCipherState::kTagSize);
    std::uint64_t messages = 0;
    const auto start = Clock::now();
    while (messages % 64 != 0 || secondsSince(start) < options.seconds) {
        cipher.encryptInto(plaintext, {}, sealed);
        ++messages;
    }
    std::cout << "mbps=" << messages * plaintext.size() / secondsSince(start) / 1e6 << '\n';
    return 0;
}

// What process `pid` holds in memory, in KiB: resident, proportional (each
// shared page divided among the processes that map it) and private (mapped by
// it alone), from /proc/PID/smaps_rollup.
struct Memory {
    long rss = 0;
    long pss = 0;
    long privateKiB = 0;
};

Memory memoryOf(int pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory memory;
    bool found = false;
    for (std::string line; std::getline(rollup, line);) {
        std::istringstream fields(line);  // "Name:   123 kB"; the first line names the range
        std::string field;
        long kib = 0;
        if (!(fields >> field >> kib)) {
            continue;
        }
        if (field == "Rss:") {
            memory.rss = kib;
            found = true;
        } else if (field == "Pss:") {
            memory.pss = kib;
        } else if (field == "Private_Clean:" || field == "Private_Dirty:") {
            memory.privateKiB += kib;
        }
    }
    if (!found) {
        throw std::runtime_error("no smaps_rollup for process " + std::to_string(pid));
    }
    return memory;
}

// The memory of process `pid` before, while and after `sessions` sessions
// through the agent stream as fast as they can for `seconds`; while
// streaming, the peak of each figure.
int streamingResidentSize(const Options& options) {
    const Memory before = memoryOf(options.pid);
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < options.sessions; ++i) {
        streams.push_back(requestBulk(options, ~std::uint64_t{0}));
    }
    const auto end = Clock::now() + std::chrono::duration<double>(options.seconds);
    std::vector<std::thread> readers;
    for (const auto& stream : streams) {
        readers.emplace_back([&stream, end] {
            while (Clock::now() < end) {
                stream->receive();
            }
        });
    }
    Memory peak;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Memory now = memoryOf(options.pid);
        peak = {std::max(peak.rss, now.rss), std::max(peak.pss, now.pss),
                std::max(peak.privateKiB, now.privateKiB)};
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    streams.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Memory after = memoryOf(options.pid);
    std::cout << "before_kib=" << before.rss << " streaming_kib=" << peak.rss
              << " after_kib=" << after.rss << " before_pss_kib=" << before.pss
              << " streaming_pss_kib=" << peak.pss << " after_pss_kib=" << after.pss
              << " before_private_kib=" << before.privateKiB
              << " streaming_private_kib=" << peak.privateKiB
              << " after_private_kib=" << after.privateKiB << '\n';
    return 0;
}

constexpr std::string_view kUsage = R"(Usage: tunnel_client COMMAND [OPTION VALUE]...
  serve              run the stand-in VNC server (--port, 0 picks one; prints it)
  bulk               time --bytes from the stand-in
  rtt                --count round trips of 16 bytes
  connect            --count times from connect to the first greeting byte
  seal-rate          one core sealing 65,519-byte messages for --seconds
  rss                --sessions streaming for --seconds: RSS, PSS and private
                     memory of --pid
Client commands connect to 127.0.0.1:--port; with --pairing FILE (the output
of `kelomar-dovevevd --pairing`) they go through the agent listening there, and
with --via relay as well through the relay listening there instead.
)";

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 2; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (i + 1 == argc) {
            throw std::invalid_argument("missing value for " + std::string(name));
        }
        const std::string value = argv[i + 1];
        if (name == "--port") {
            options.port = static_cast<std::uint16_t>(std::stoul(value));
        } else if (name == "--pairing") {
            options.pairing = readPairing(value);
        } else if (name == "--via") {
            if (value != "relay") {
                throw std::invalid_argument("--via takes only relay");
            }
            options.viaRelay = true;
        } else if (name == "--bytes") {
            options.bytes = std::stoull(value);
        } else if (name == "--count") {
            options.count = std::stoi(value);
        } else if (name == "--seconds") {
            options.seconds = std::stod(value);
        } else if (name == "--sessions") {
            options.sessions = std::stoi(value);
        } else if (name == "--pid") {
            options.pid = std::stoi(value);
        } else {
            throw std::invalid_argument("unknown option " + std::string(name));
        }
    }
    if (options.viaRelay && !options.pairing) {
        throw std::invalid_argument("--via relay needs --pairing");
    }
    return options;
}

int run(int argc, char** argv) {
    ensureSodium();
    const std::string_view command = argc > 1 ? argv[1] : "";
    const Options options = parseOptions(argc, argv);
    if (command == "serve") {
        return serve(options.port);
    }
    if (command == "bulk") {
        return bulk(options);
    }
    if (command == "rtt") {
        return roundTrips(options);
    }
    if (command == "connect") {
        return connectTimes(options);
    }
    if (command == "seal-rate") {
        return sealRate(options);
    }
    if (command == "rss") {
        return streamingResidentSize(options);
    }
    std::cerr << kUsage;
    return 2;
}

}  // namespace
}  // namespace kelomar

int main(int argc, char** argv) {
    try {
        return kelomar::run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "tunnel_client: " << error.what() << '\n';
        return 1;
    }
}
