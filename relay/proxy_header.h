// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pipes/asio.h"

namespace kelomar::relay {

// The PROXY protocol header (versions 1 and 2) that a trusted proxy such as
// HAProxy or nginx puts before a connection's first byte, naming the client
// it accepted. Read only from trusted peers, with strict bounds: a version 1
// line of at most 107 bytes, a version 2 header of at most 2048 bytes.
// Version 2 LOCAL headers (the proxy's own health checks) and "UNKNOWN"
// lines name no client. Value type.
struct ProxyHeader {
    enum class Status {
        incomplete,  // a header so far: read on
        absent,      // the connection does not begin with a header
        invalid,     // a header, broken or unsupported: drop the connection
        complete,
    };

    Status status = Status::incomplete;
    // complete: the header's length; the connection's own bytes follow it.
    std::size_t length = 0;
    // complete: the client's address, when the header names one.
    std::optional<asio::ip::address> source;

    static constexpr std::size_t kMaxLength = 2048;

    // Reads the header at the start of `bytes`, the first bytes of a connection.
    static ProxyHeader parse(std::span<const std::uint8_t> bytes);
};

}  // namespace kelomar::relay
