// SPDX-License-Identifier: Apache-2.0
#include "proxy_header.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace kelomar::relay {
namespace {

using Status = ProxyHeader::Status;

// Recognises a PROXY protocol header at the start of a connection and extracts its length and, if
// it names one, the client's address. parse() picks the text or binary form by the first byte,
// compares as much of the marker as has arrived, then hands over to parseV1() or parseV2(). No
// state is kept between calls, so after an incomplete answer the caller has to pass the bytes
// again from the start, with more behind them.
constexpr std::string_view kV1Prefix = "PROXY ";
constexpr std::size_t kV1MaxLength = 107;  // "PROXY TCP6 " and two full addresses, ports, CRLF
constexpr std::array<std::uint8_t, 12> kV2Signature = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                       0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::size_t kV2FixedLength = 16;
constexpr std::uint8_t kV2Local = 0x20;
constexpr std::uint8_t kV2Proxy = 0x21;
constexpr std::uint8_t kV2Unspecified = 0x00;
constexpr std::uint8_t kV2Tcp4 = 0x11;
constexpr std::uint8_t kV2Tcp6 = 0x21;
constexpr std::size_t kV2Tcp4Addresses = 12;  // two addresses, two ports
constexpr std::size_t kV2Tcp6Addresses = 36;

ProxyHeader result(Status status) {
    return ProxyHeader{status, 0, std::nullopt};
}

// Whether `bytes` so far agree with `prefix`.
template <typename Prefix>
bool agrees(std::span<const std::uint8_t> bytes, const Prefix& prefix) {
    // Only the shorter length is compared, so "PRO" agrees with "PROXY ". A true answer therefore
    // does not mean that the whole prefix has arrived.
    const std::size_t n = std::min(bytes.size(), std::size(prefix));
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                      std::begin(prefix), [](std::uint8_t byte, auto expected) {
                          return byte == static_cast<std::uint8_t>(expected);
                      });
}

bool isPort(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses "80x", where from_chars stops early. "0" passes, "080" fails for its
    // leading zero and "70000" for its range.
    return error == std::errc() && end == text.data() + text.size() && value <= 65535 &&
           !text.empty() && text.size() <= 5 && (text.size() == 1 || text.front() != '0');
}

std::optional<asio::ip::address> v1Address(std::string_view text, bool v6) {
    boost::system::error_code error;
    const std::string copy(text);
    const asio::ip::address address =
        v6 ? asio::ip::address(asio::ip::make_address_v6(copy, error))
           : asio::ip::address(asio::ip::make_address_v4(copy, error));
    // IPv6 text may carry a zone, as in "fe80::1%2"; a nonzero one is refused. The error test
    // comes first, so to_v6() only sees an address that parsed.
    if (error || (v6 && address.to_v6().scope_id() != 0)) {
        return std::nullopt;
    }
    return address;
}

// "PROXY TCP4 SRC DST SPORT DPORT", "PROXY TCP6 ...", or "PROXY UNKNOWN[ anything]".
ProxyHeader parseV1(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                std::min(bytes.size(), kV1MaxLength));
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
        // A lone CR at the end is not stray, as its LF may still be on the way. The explicit
        // length 2 keeps the NUL in the search set.
        const bool stray = text.find_first_of(std::string_view("\n\0", 2)) != std::string::npos;
        return result(stray || text.size() >= kV1MaxLength ? Status::invalid : Status::incomplete);
    }
    const std::string_view line = text.substr(0, end);
    std::vector<std::string_view> words;
    // Every blank separates, so a doubled or trailing one yields an empty word and upsets the
    // count of six below.
    for (std::size_t start = 0; start <= line.size();) {
        const std::size_t blank = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    // The length takes in the CRLF: "PROXY UNKNOWN" ends at 13, which gives 15.
    ProxyHeader header{Status::complete, end + 2, std::nullopt};
    if (words.size() >= 2 && words[1] == "UNKNOWN") {
        return header;
    }
    if (words.size() != 6 || (words[1] != "TCP4" && words[1] != "TCP6") || !isPort(words[4]) ||
        !isPort(words[5])) {
        return result(Status::invalid);
    }
    const bool v6 = words[1] == "TCP6";
    header.source = v1Address(words[2], v6);
    // The destination must parse too, although it is not kept.
    if (!header.source || !v1Address(words[3], v6)) {
        return result(Status::invalid);
    }
    return header;
}

ProxyHeader parseV2(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kV2FixedLength) {
        return result(Status::incomplete);
    }
    const std::uint8_t command = bytes[12];
    const std::uint8_t family = bytes[13];
    // The length is big-endian and counts what follows the fixed part: 0x00 0x0C gives 16 + 12 =
    // 28.
    const std::size_t length = kV2FixedLength + (std::size_t{bytes[14]} << 8 | bytes[15]);
    // Checked before waiting for the rest, so an oversized header is refused after its first 16
    // bytes.
    if ((command != kV2Local && command != kV2Proxy) || length > ProxyHeader::kMaxLength) {
        return result(Status::invalid);
    }
    if (bytes.size() < length) {
        return result(Status::incomplete);
    }
    ProxyHeader header{Status::complete, length, std::nullopt};
    if (command == kV2Local || family == kV2Unspecified) {
        return header;
    }
    // Bytes behind the addresses are not read, but they count in length and so are skipped with
    // the header.
    const std::span<const std::uint8_t> addresses = bytes.subspan(kV2FixedLength, length - 16);
    if (family == kV2Tcp4 && addresses.size() >= kV2Tcp4Addresses) {
        asio::ip::address_v4::bytes_type source;
        std::copy_n(addresses.begin(), source.size(), source.begin());
        header.source = asio::ip::address_v4(source);
        return header;
    }
    if (family == kV2Tcp6 && addresses.size() >= kV2Tcp6Addresses) {
        asio::ip::address_v6::bytes_type source;
        std::copy_n(addresses.begin(), source.size(), source.begin());
        header.source = asio::ip::address_v6(source);
        return header;
    }
    // UDP, Unix sockets or an address block too short for its family.
    return result(Status::invalid);
}

}  // namespace

ProxyHeader ProxyHeader::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return result(Status::incomplete);
    }
    if (bytes.front() == static_cast<std::uint8_t>(kV1Prefix.front())) {
        // "POST" parts from the prefix at its second byte and is absent, while "P" alone is still
        // incomplete.
        if (!agrees(bytes, kV1Prefix)) {
            return result(Status::absent);
        }
        return bytes.size() < kV1Prefix.size() ? result(Status::incomplete) : parseV1(bytes);
    }
    if (bytes.front() == kV2Signature.front()) {
        if (!agrees(bytes, kV2Signature)) {
            return result(Status::absent);
        }
        return parseV2(bytes);
    }
    return result(Status::absent);
}

}  // namespace kelomar::relay
