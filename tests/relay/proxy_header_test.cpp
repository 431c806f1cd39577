// SPDX-License-Identifier: Apache-2.0
#include "proxy_header.h"

#include <gtest/gtest.h>

#include <string>

#include "address_range.h"

namespace kelomar::relay {
namespace {

using Status = ProxyHeader::Status;

const std::string kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

std::string v2(char command, char family, const std::string& body) {
    return kV2Signature + command + family + static_cast<char>(body.size() >> 8) +
           static_cast<char>(body.size() & 0xff) + body;
}

ProxyHeader parse(const std::string& bytes) {
    return ProxyHeader::parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(ProxyHeaderTest, ReadsBothVersionsStrictly) {
    const std::string tcp4Body("\xc0\x00\x02\x07\x7f\x00\x00\x01\x30\x39\x1f\x90", 12);
    const std::string tcp6Body = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') +
                                 "\x05" + std::string(16, '\0') + "\x30\x39\x1f\x90";
    struct Case {
        const char* name;
        std::string bytes;
        Status status;
        std::size_t length;
        const char* source;  // nullptr: none
    };
    const Case cases[] = {
        {"v1 TCP4", "PROXY TCP4 192.0.2.7 127.0.0.1 12345 8080\r\nGET", Status::complete, 43,
         "192.0.2.7"},
        {"v1 TCP6", "PROXY TCP6 2001:db8::5 ::1 1 65535\r\n", Status::complete, 36, "2001:db8::5"},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", Status::complete, 15, nullptr},
        {"v1 begun", "PROXY TCP4 192.0", Status::incomplete, 0, nullptr},
        {"v1 prefix begun", "PRO", Status::incomplete, 0, nullptr},
        {"HTTP", "GET / HTTP/1.1\r\n", Status::absent, 0, nullptr},
        {"HTTP POST", "POST / HTTP/1.1\r\n", Status::absent, 0, nullptr},
        {"TLS", "\x16\x03\x01", Status::absent, 0, nullptr},
        {"v1 family mismatch", "PROXY TCP4 2001:db8::5 ::1 1 2\r\n", Status::invalid, 0, nullptr},
        {"v1 bad address", "PROXY TCP4 192.0.2.300 127.0.0.1 1 2\r\n", Status::invalid, 0, nullptr},
        {"v1 port too big", "PROXY TCP4 192.0.2.7 127.0.0.1 65536 2\r\n", Status::invalid, 0,
         nullptr},
        {"v1 missing port", "PROXY TCP4 192.0.2.7 127.0.0.1 1\r\n", Status::invalid, 0, nullptr},
        {"v1 double blank", "PROXY TCP4  192.0.2.7 127.0.0.1 1 2\r\n", Status::invalid, 0, nullptr},
        {"v1 bare newline", "PROXY TCP4 192.0.2.7\n", Status::invalid, 0, nullptr},
        {"v1 no end in 107 bytes", "PROXY UNKNOWN " + std::string(100, 'x'), Status::invalid, 0,
         nullptr},
        {"v1 other protocol", "PROXY UDP4 192.0.2.7 127.0.0.1 1 2\r\n", Status::invalid, 0,
         nullptr},
        {"v2 TCP4", v2('\x21', '\x11', tcp4Body) + "GET", Status::complete, 28, "192.0.2.7"},
        {"v2 TCP6", v2('\x21', '\x21', tcp6Body), Status::complete, 52, "2001:db8::5"},
        {"v2 TCP4 with TLVs", v2('\x21', '\x11', tcp4Body + std::string("\x04\x00\x01x", 4)),
         Status::complete, 32, "192.0.2.7"},
        {"v2 LOCAL", v2('\x20', '\x00', ""), Status::complete, 16, nullptr},
        {"v2 begun", v2('\x21', '\x11', tcp4Body).substr(0, 20), Status::incomplete, 0, nullptr},
        {"v2 signature begun", kV2Signature.substr(0, 5), Status::incomplete, 0, nullptr},
        {"v2 version 1", v2('\x11', '\x11', tcp4Body), Status::invalid, 0, nullptr},
        {"v2 unknown command", v2('\x22', '\x11', tcp4Body), Status::invalid, 0, nullptr},
        {"v2 too long", v2('\x21', '\x11', std::string(2100, '\0')).substr(0, 16), Status::invalid,
         0, nullptr},
        {"v2 short address block", v2('\x21', '\x11', tcp4Body.substr(0, 8)), Status::invalid, 0,
         nullptr},
        {"v2 UDP", v2('\x21', '\x12', tcp4Body), Status::invalid, 0, nullptr},
        {"v2 Unix", v2('\x21', '\x31', std::string(216, '\0')), Status::invalid, 0, nullptr},
        {"v2 bad signature", std::string("\r\n\r\n\0\r\nQUIZ\n", 12), Status::absent, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyHeader header = parse(c.bytes);
        EXPECT_EQ(header.status, c.status);
        EXPECT_EQ(header.length, c.length);
        EXPECT_EQ(header.source.has_value(), c.source != nullptr);
        if (c.source != nullptr && header.source) {
            EXPECT_EQ(*header.source, asio::ip::make_address(c.source));
        }
    }
}

TEST(AddressRangeTest, ReadsBlocksAndBareAddresses) {
    struct Case {
        const char* range;
        const char* address;
        bool contained;
    };
    const Case cases[] = {
        {"10.0.0.0/8", "10.20.30.40", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.0.0.0/8", "::ffff:10.1.2.3", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::/32", "10.0.0.1", false},
        {"0.0.0.0/0", "192.0.2.1", true},
        // Written as a dual-stack socket shows an IPv4 peer: the IPv4 block.
        {"::ffff:10.0.0.5", "10.0.0.5", true},
        {"::ffff:10.0.0.5", "::ffff:10.0.0.5", true},
        {"::ffff:10.0.0.5", "10.0.0.6", false},
        {"::ffff:10.0.0.0/104", "10.255.0.1", true},
        {"::ffff:10.0.0.0/104", "11.0.0.1", false},
        {"::ffff:0:0/96", "192.0.2.1", true},
        {"::ffff:0:0/96", "2001:db8::1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + c.address);
        const std::optional<AddressRange> range = AddressRange::parse(c.range);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->contains(asio::ip::make_address(c.address)), c.contained);
    }
    for (const char* invalid : {"", "10.0.0.0/33", "10.0.0/8", "example.org", "::/129", "1.2.3.4/",
                                // Mapped, with a prefix that takes in IPv6 addresses too.
                                "::ffff:10.0.0.0/95", "::ffff:0:0/80"}) {
        EXPECT_FALSE(AddressRange::parse(invalid)) << invalid;
    }
}

}  // namespace
}  // namespace kelomar::relay
