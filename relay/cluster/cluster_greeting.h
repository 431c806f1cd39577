// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pipes/asio.h"

namespace kelomar::relay {

// The line a node sends first on a cluster link, once TLS has authenticated
// both nodes (see ClusterTls). Either an introduction, before the forwarded
// HTTP request:
//   "KELOMAR-CLUSTER/1 <node name> <client address>\r\n"
// naming the node that forwards and the client it forwards, whose address
// the accepting node's limits and log then use; or a departure, alone on
// its link:
//   "KELOMAR-CLUSTER/1 <node name> stopping\r\n"
// from a node that is stopping, to a node it forwards connections to: only
// that node can still send their clients a close frame. Pure functions.
namespace cluster_greeting {

// The longest line accepted, "\r\n" included.
constexpr std::size_t kMaxLine = 256;

struct Introduction {
    std::string nodeName;
    asio::ip::address client;
};

std::string introductionLine(const std::string& nodeName, const asio::ip::address& client);
std::string departureLine(const std::string& nodeName);

// What `line` says; std::nullopt when it is not an introduction.
std::optional<Introduction> readIntroduction(std::string_view line);
// The name of the node that is stopping; std::nullopt when `line` is not a
// departure.
std::optional<std::string> readDeparture(std::string_view line);

}  // namespace cluster_greeting
}  // namespace kelomar::relay
