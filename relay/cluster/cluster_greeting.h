#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cluster/cluster_secret.h"
#include "pipes/asio.h"

namespace kelomar::relay {

// The two lines that open a cluster link, before the forwarded HTTP request:
//   accepting node: "KELOMAR-CLUSTER/1 <challenge: 64 hex digits>\r\n"
//   forwarding node: "<node name> <client address> <tag: 64 hex digits>\r\n"
// where the tag is HMAC-SHA-256 under the cluster secret of
// "kelomar-cluster/1\n<challenge>\n<node name>\n<client address>". A fresh
// random challenge per link makes a recorded answer useless. Pure functions.
namespace cluster_greeting {

// The longest line either side accepts, "\r\n" included.
constexpr std::size_t kMaxLine = 256;

// A new challenge line and, in `challenge`, its challenge.
std::string challengeLine(std::string& challenge);
// The challenge in a challenge line; std::nullopt when it is not one.
std::optional<std::string> readChallenge(std::string_view line);

std::string answerLine(const ClusterSecret& secret, const std::string& challenge,
                       const std::string& nodeName, const asio::ip::address& client);

// The client's address when `line` answers `challenge` under `secret`.
std::optional<asio::ip::address> checkAnswer(const ClusterSecret& secret,
                                             const std::string& challenge, std::string_view line);

}  // namespace cluster_greeting
}  // namespace kelomar::relay
