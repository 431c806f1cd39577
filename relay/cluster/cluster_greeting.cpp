#include "cluster/cluster_greeting.h"

#include <sodium.h>

#include <array>

#include "cluster/cluster_options.h"

namespace kelomar::relay::cluster_greeting {
namespace {

constexpr std::string_view kHello = "KELOMAR-CLUSTER/1 ";
constexpr std::size_t kHexLength = 64;

std::string hex(const std::uint8_t* bytes, std::size_t size) {
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

bool isHex(std::string_view text) {
    return text.size() == kHexLength &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string signedText(const std::string& challenge, std::string_view nodeName,
                       std::string_view client) {
    return "kelomar-cluster/1\n" + challenge + "\n" + std::string(nodeName) + "\n" +
           std::string(client);
}

// The line without its "\r\n"; std::nullopt when it does not end so.
std::optional<std::string_view> body(std::string_view line) {
    if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n") {
        return std::nullopt;
    }
    return line.substr(0, line.size() - 2);
}

}  // namespace

std::string challengeLine(std::string& challenge) {
    std::array<std::uint8_t, 32> random{};
    randombytes_buf(random.data(), random.size());
    challenge = hex(random.data(), random.size());
    return std::string(kHello) + challenge + "\r\n";
}

std::optional<std::string> readChallenge(std::string_view line) {
    const std::optional<std::string_view> text = body(line);
    if (!text || text->substr(0, kHello.size()) != kHello || !isHex(text->substr(kHello.size()))) {
        return std::nullopt;
    }
    return std::string(text->substr(kHello.size()));
}

std::string answerLine(const ClusterSecret& secret, const std::string& challenge,
                       const std::string& nodeName, const asio::ip::address& client) {
    const std::string address = client.to_string();
    const ClusterSecret::Tag tag = secret.sign(signedText(challenge, nodeName, address));
    return nodeName + " " + address + " " + hex(tag.data(), tag.size()) + "\r\n";
}

std::optional<asio::ip::address> checkAnswer(const ClusterSecret& secret,
                                             const std::string& challenge, std::string_view line) {
    const std::optional<std::string_view> text = body(line);
    if (!text) {
        return std::nullopt;
    }
    const std::size_t first = text->find(' ');
    const std::size_t second = text->find(' ', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view nodeName = text->substr(0, first);
    const std::string_view address = text->substr(first + 1, second - first - 1);
    const std::string_view tagText = text->substr(second + 1);
    ClusterSecret::Tag tag{};
    if (!ClusterOptions::validNodeName(nodeName) || !isHex(tagText) ||
        sodium_hex2bin(tag.data(), tag.size(), tagText.data(), tagText.size(), nullptr, nullptr,
                       nullptr) != 0 ||
        !secret.verify(signedText(challenge, nodeName, address), tag)) {
        return std::nullopt;
    }
    boost::system::error_code error;
    const asio::ip::address client = asio::ip::make_address(std::string(address), error);
    if (error) {
        return std::nullopt;
    }
    return client;
}

}  // namespace kelomar::relay::cluster_greeting
