// SPDX-License-Identifier: Apache-2.0
#include "support/network/rfb_frame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/file_descriptor.h"

namespace kelomar::test {
namespace {

using Clock = std::chrono::steady_clock;

// A failure of the exchange, with what went wrong.
struct RfbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Blocking reads and writes with one deadline for the whole exchange.
class Connection {
  public:
    // htons and htonl put the port and the loopback address into network byte order. The valid()
    // test comes first, so connect() is not tried on a descriptor that socket() failed to give.
    Connection(std::uint16_t port, Clock::time_point deadline)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), deadline_(deadline) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!fd_.valid() ||
            ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw RfbError("cannot connect to port " + std::to_string(port));
        }
    }

    // Fills exactly `size` bytes or throws: recv may return fewer than asked for, so the loop goes
    // on from where it stopped. It waits before each piece, which holds a server that trickles
    // bytes to the one deadline. A size of 0 returns without touching the socket.
    void read(void* into, std::size_t size) {
        auto* bytes = static_cast<std::uint8_t*>(into);
        while (size > 0) {
            wait(POLLIN);
            const ssize_t got = ::recv(fd_.get(), bytes, size, 0);
            if (got <= 0) {
                throw RfbError("the server closed the connection");
            }
            bytes += got;
            size -= static_cast<std::size_t>(got);
        }
    }

    std::uint8_t u8() {
        std::uint8_t value = 0;
        read(&value, 1);
        return value;
    }
    std::uint16_t u16() {
        std::uint8_t b[2];
        read(b, 2);
        // The protocol sends integers high byte first: 0x02 0x80 gives 640.
        return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    }
    std::uint32_t u32() {
        std::uint8_t b[4];
        read(b, 4);
        // Each byte is widened before its shift, as a plain byte would become a signed int, which
        // 0x80 << 24 does not fit.
        return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
               b[3];
    }
    // Reads the bytes and drops them, so that the next read starts at the next field.
    void skip(std::size_t size) {
        std::vector<std::uint8_t> ignored(size);
        read(ignored.data(), size);
    }

    void write(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            wait(POLLOUT);
            // MSG_NOSIGNAL makes a closed connection an error returned here instead of a SIGPIPE
            // that would end the test process.
            const ssize_t put =
                ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) {
                throw RfbError("the server closed the connection");
            }
            sent += static_cast<std::size_t>(put);
        }
    }

  private:
    void wait(short events) {
        // Rounded up, so that 0.3 ms left waits 1 ms rather than counting as expired. Once the
        // deadline has passed, the check below throws before poll, for which a negative timeout
        // means waiting forever.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        pollfd ready{fd_.get(), events, 0};
        if (left.count() <= 0 ||
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX))) != 1) {
            throw RfbError("the server did not answer in time");
        }
    }

    FileDescriptor fd_;
    Clock::time_point deadline_;
};

// Appends the low 16 bits of `value`, high byte first: 640 becomes 0x02 0x80.
void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Version, no authentication, and the server's frame size.
void openSession(Connection& server, RfbFrame& frame) {
    char version[12];
    server.read(version, sizeof version);
    // Only the major version is compared; the minor version and the newline, the last four bytes,
    // may be anything.
    if (std::memcmp(version, "RFB 003.", 8) != 0) {
        throw RfbError("not an RFB server");
    }
    server.write({'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'});
    const std::uint8_t count = server.u8();
    // A count of zero security types means refusal, and a reason with its length in front follows
    // instead of the list.
    if (count == 0) {
        const std::uint32_t length = server.u32();
        std::string reason(length, '\0');
        server.read(reason.data(), length);
        throw RfbError("the server refused: " + reason);
    }
    std::vector<std::uint8_t> types(count);
    server.read(types.data(), count);
    // Type 1 is "no authentication", the only one this client can go on with.
    if (std::find(types.begin(), types.end(), 1) == types.end()) {
        throw RfbError("the server wants authentication");
    }
    server.write({1});
    // RFB 3.8 sends this result even when there was no authentication; zero means success.
    if (server.u32() != 0) {
        throw RfbError("the server did not accept the session");
    }
    server.write({1});  // shared
    frame.width = server.u16();
    frame.height = server.u16();
    server.skip(16);  // its pixel format: ours is asked for below
    // The desktop's name, with its length in front. Dropping it leaves the stream at the server's
    // first ordinary message.
    server.skip(server.u32());
}

// Asks for 32-bit true colour, raw encoding only.
void askForRawPixels(Connection& server) {
    // Shifts of 16, 8 and 0 in little-endian order put blue in byte 0, green in byte 1 and red in
    // byte 2 of a pixel. rgb() relies on this order, so change both together.
    server.write({0,  0,   0, 0,                    // SetPixelFormat
                  32, 24,  0, 1,                    // bits, depth, little-endian, true colour
                  0,  255, 0, 255, 0, 255,          // red, green, blue maximum
                  16, 8,   0, 0,   0, 0,            // shifts, padding
                  2,  0,   0, 1,   0, 0,   0, 0});  // SetEncodings: raw
}

// Asks for the whole frame, not only what changed.
void askForFrame(Connection& server, const RfbFrame& frame) {
    // Message type 3, the incremental flag at 0 for a full update, then x and y at 0; the size
    // follows.
    std::vector<std::uint8_t> request = {3, 0, 0, 0, 0, 0};
    put16(request, static_cast<unsigned>(frame.width));
    put16(request, static_cast<unsigned>(frame.height));
    server.write(request);
}

}  // namespace

// The pixel must lie inside the frame, and the read must have succeeded, since a failure leaves
// `pixels` empty. In a frame 640 wide, pixel (2, 1) starts at byte (640 + 2) × 4 = 2568.
std::uint32_t RfbFrame::rgb(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return std::uint32_t{pixels[at + 2]} << 16 | std::uint32_t{pixels[at + 1]} << 8 | pixels[at];
}

// An RfbError from any step ends up in `failure` instead of reaching the caller. A frame with no
// pixels skips the loop and counts as read.
RfbFrame readRfbFrame(std::uint16_t port, std::chrono::milliseconds limit) {
    RfbFrame frame;
    try {
        Connection server(port, Clock::now() + limit);
        openSession(server, frame);
        frame.pixels.assign(static_cast<std::size_t>(frame.width) * frame.height * 4, 0);
        // Marks each pixel once, because rectangles may overlap and summing their areas would end
        // too early: in a 4 × 1 frame, the same 2 × 1 rectangle sent twice still leaves 2 pixels
        // to come.
        std::vector<bool> covered(static_cast<std::size_t>(frame.width) * frame.height, false);
        std::size_t left = covered.size();
        askForRawPixels(server);
        askForFrame(server, frame);
        // Servers may send the frame in parts, over several updates.
        while (left > 0) {
            const std::uint8_t type = server.u8();
            if (type == 2) {  // bell
                continue;
            }
            if (type == 3) {  // cut text
                server.skip(3);
                server.skip(server.u32());
                continue;
            }
            // The length of an unknown message is unknown too, so there is no way to find where
            // the next one starts.
            if (type != 0) {
                throw RfbError("unexpected message " + std::to_string(type));
            }
            server.skip(1);
            for (unsigned rectangles = server.u16(); rectangles > 0; --rectangles) {
                // The declarators are evaluated from left to right, which matches the order of the
                // fields on the wire.
                const int x = server.u16(), y = server.u16(), w = server.u16(), h = server.u16();
                // The encoding is read first, whatever the bounds say. The bounds check keeps the
                // rows below from being written outside `pixels`.
                if (server.u32() != 0 || x + w > frame.width || y + h > frame.height) {
                    throw RfbError("a rectangle not raw or outside the frame");
                }
                for (int row = y; row < y + h; ++row) {
                    const std::size_t at = static_cast<std::size_t>(row) * frame.width + x;
                    server.read(&frame.pixels[at * 4], static_cast<std::size_t>(w) * 4);
                    for (std::size_t i = at; i < at + static_cast<std::size_t>(w); ++i) {
                        left -= covered[i] ? 0 : 1;
                        covered[i] = true;
                    }
                }
            }
            if (left > 0) {
                // An update answers the request before it, so pixels still missing need another
                // one, again for the whole frame.
                askForFrame(server, frame);
            }
        }
    } catch (const RfbError& error) {
        frame.failure = error.what();
        frame.pixels.clear();
    }
    return frame;
}

}  // namespace kelomar::test
