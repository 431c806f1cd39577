// SPDX-License-Identifier: Apache-2.0
#include "cluster/cluster_greeting.h"

#include "cluster_options.h"

namespace kelomar::relay::cluster_greeting {
namespace {

constexpr std::string_view kHello = "KELOMAR-CLUSTER/1 ";
constexpr std::string_view kStopping = " stopping";

// The text between the greeting word and the line ending; std::nullopt when
// `line` is not framed as a greeting.
std::optional<std::string_view> greetingText(std::string_view line) {
    if (line.size() > kMaxLine || !line.starts_with(kHello) || !line.ends_with("\r\n")) {
        return std::nullopt;
    }
    return line.substr(kHello.size(), line.size() - kHello.size() - 2);
}

}  // namespace

std::string introductionLine(const std::string& nodeName, const asio::ip::address& client) {
    return std::string(kHello) + nodeName + " " + client.to_string() + "\r\n";
}

std::string departureLine(const std::string& nodeName) {
    return std::string(kHello) + nodeName + std::string(kStopping) + "\r\n";
}

std::optional<Introduction> readIntroduction(std::string_view line) {
    const std::optional<std::string_view> greeting = greetingText(line);
    if (!greeting) {
        return std::nullopt;
    }
    const std::string_view text = *greeting;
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

std::optional<std::string> readDeparture(std::string_view line) {
    const std::optional<std::string_view> text = greetingText(line);
    if (!text || !text->ends_with(kStopping)) {
        return std::nullopt;
    }
    const std::string_view nodeName = text->substr(0, text->size() - kStopping.size());
    if (!ClusterOptions::validNodeName(nodeName)) {
        return std::nullopt;
    }
    return std::string(nodeName);
}

}  // namespace kelomar::relay::cluster_greeting
