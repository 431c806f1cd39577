// SPDX-License-Identifier: Apache-2.0
// Message 1 of the handshake: the first bytes any peer on the network, or
// any client of the relay, sends to the agent.
//
// The first input byte picks what the rest is: 0, message 1 itself, as a
// peer that knows no key would send it; anything else, a hello that a client
// holding the right keys wraps into message 1, so the responder's opening of
// it and the hello's reading get fuzzed as well.
#include <array>
#include <cstdlib>

#include "fuzz_target.h"
#include "noise/noise_error.h"
#include "noise/noise_handshake.h"
#include "noise/noise_initiator.h"
#include "session/hello.h"

namespace {

using namespace kelomar;

X25519PrivateKey key(std::uint8_t fill) {
    std::array<std::uint8_t, X25519PrivateKey::kSize> raw{};
    raw.fill(fill);
    return *X25519PrivateKey::fromRaw(raw);
}

// Made once: deriving a public key costs as much as a whole agreement, and the
// fuzzer is after the parsing, not the key setup.
struct Keys {
    X25519PrivateKey responder = key(0x11);
    X25519PrivateKey responderEphemeral = key(0x44);
    X25519PrivateKey initiator = key(0x22);
    X25519PrivateKey initiatorEphemeral = key(0x33);
};

const Keys& keys() {
    static const Keys made;
    return made;
}

SecretBytes psk() {
    return SecretBytes::copyOf(Bytes(32, 0x50));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const ByteView rest(data + 1, size - 1);
    Bytes message1;
    if (data[0] == 0) {
        message1.assign(rest.begin(), rest.end());
    } else {
        NoiseInitiator initiator(keys().initiator.clone(), keys().responder.publicKey(), psk(),
                                 keys().initiatorEphemeral.clone());
        message1 = initiator.writeHello(rest);
    }
    NoiseHandshake responder(keys().responder.clone(), psk(), keys().responderEphemeral.clone());
    const bool wrapped = data[0] != 0;
    try {
        const Bytes hello = responder.readHello(message1);
        if (wrapped && hello != Bytes(rest.begin(), rest.end())) {
            std::abort();
        }
        deviceNameFromHello(hello);
        responder.writeServerHello(toBytes(R"({"displays":[]})"));
    } catch (const NoiseFailure&) {
        // Refusing is right for anything but a message made with the keys.
        if (wrapped) {
            std::abort();
        }
    }
    return 0;
}
