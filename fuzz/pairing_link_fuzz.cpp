// SPDX-License-Identifier: Apache-2.0
// A pairing link, as kelomar-connect reads it from its user.
#include <cstdlib>
#include <string_view>
#include <variant>

#include "client/pairing_link.h"
#include "fuzz_target.h"
#include "pairing/pairing_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelomar;
    auto parsed =
        client::parsePairingLink(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto* link = std::get_if<client::PairingLink>(&parsed);
    if (link == nullptr) {
        return 0;
    }
    // The link the agent would write for what was read reads back the same.
    const PairingInfo info{link->hostId, Bytes(link->hostKey.begin(), link->hostKey.end()),
                           SecretBytes::copyOf(link->psk.view()), link->name, link->relay};
    auto again = client::parsePairingLink(info.link());
    const auto* back = std::get_if<client::PairingLink>(&again);
    if (back == nullptr || back->hostId != link->hostId || back->hostKey != link->hostKey ||
        !(back->psk == link->psk) || back->name != link->name || back->relay != link->relay) {
        std::abort();
    }
    return 0;
}
