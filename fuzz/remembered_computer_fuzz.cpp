// SPDX-License-Identifier: Apache-2.0
// A remembered computer's file, as kelomar-connect reads it back from disk,
// and the name it would remember that computer under.
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "client/remembered_computers.h"
#include "client/remembered_name.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelomar;
    auto read = client::readRememberedComputer(ByteView(data, size));
    const auto* link = std::get_if<client::PairingLink>(&read);
    if (link == nullptr) {
        return 0;
    }
    // A name made from the computer's own is one the client accepts.
    const std::optional<std::string> name = client::rememberedNameFor(link->name);
    if (name && !client::isRememberedName(*name)) {
        std::abort();
    }
    // What the client writes for what was read reads back the same.
    auto again = client::readRememberedComputer(asBytes(client::rememberedComputerText(*link)));
    const auto* back = std::get_if<client::PairingLink>(&again);
    if (back == nullptr || back->hostId != link->hostId || back->hostKey != link->hostKey ||
        !(back->psk == link->psk) || back->name != link->name || back->relay != link->relay) {
        std::abort();
    }
    return 0;
}
