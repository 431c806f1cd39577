#include "cluster/cluster_greeting.h"

#include "cluster/cluster_options.h"

namespace kelomar::relay::cluster_greeting {
namespace {

constexpr std::string_view kHello = "KELOMAR-CLUSTER/1 ";

}  // namespace

std::string introductionLine(const std::string& nodeName, const asio::ip::address& client) {
    return std::string(kHello) + nodeName + " " + client.to_string() + "\r\n";
}

std::optional<Introduction> readIntroduction(std::string_view line) {
    if (line.size() > kMaxLine || !line.starts_with(kHello) || !line.ends_with("\r\n")) {
        return std::nullopt;
    }
    const std::string_view text = line.substr(kHello.size(), line.size() - kHello.size() - 2);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view nodeName = text.substr(0, space);
    const std::string address(text.substr(space + 1));
    boost::system::error_code error;
    const asio::ip::address client = asio::ip::make_address(address, error);
    // The address as written, and only that: no spaces, no zone, no
    // second spelling of the same address.
    if (!ClusterOptions::validNodeName(nodeName) || error || client.to_string() != address) {
        return std::nullopt;
    }
    return Introduction{std::string(nodeName), client};
}

}  // namespace kelomar::relay::cluster_greeting
