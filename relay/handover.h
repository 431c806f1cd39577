// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "connection_slot.h"
#include "http_request.h"
#include "pipes/asio.h"
#include "pipes/byte_stream.h"
#include "relay_metrics.h"

namespace kelomar::relay {

// A connection on its way to another relay, which takes it over whole
// (HostDirectory::forward): right after its request was read, with what the
// relay knows of it and everything it holds. Move-only; given back as it was
// when it cannot go.
struct Handover {
    ByteStream stream;
    ConnectionSlot slot;
    ConnectionKind kind;       // client or data
    std::string hostId;        // the host it asks for
    asio::ip::address client;  // as the limits count it
    HttpRequest request;       // as it came, the host's token included
    std::string received;      // what arrived after the request
};

}  // namespace kelomar::relay
