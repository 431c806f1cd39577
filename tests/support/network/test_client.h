// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/bytes.h"
#include "noise/noise_initiator.h"
#include "noise/x25519.h"
#include "pairing/pairing_info.h"
#include "support/network/device_keys.h"
#include "support/network/framed_tcp_test_transport.h"
#include "support/network/web_socket_test_transport.h"

namespace kelomar::test {

// A paired client with blocking calls for tests: the initiator side of the
// handshake, then transport messages, over `Transport` (FramedTcpTestTransport
// or WebSocketTestTransport), whose own calls it offers too: writeMessage()
// and readMessage() pass messages as they are, unencrypted. One thread may
// send while another receives.
template <typename Transport>
class BasicTestClient : public Transport {
  public:
    // Connects to `target` as a client paired through `pairing`, the device
    // whose static key is `staticKey`: test device 1 (see deviceKey) unless
    // given, as the agent lets in only the devices it paired. Throws as the
    // transport's constructor does.
    BasicTestClient(const typename Transport::Target& target, const PairingInfo& pairing,
                    X25519PrivateKey staticKey = deviceKey())
        : Transport(target),
          initiator_(std::move(staticKey), publicKeyOf(pairing), SecretBytes::copyOf(pairing.psk)) {
    }

    // Sends message 1 around `hello` and returns the server hello. Throws
    // NoiseFailure, or what the transport throws when the connection ends.
    std::string handshake(std::string_view hello) {
        this->writeMessage(initiator_.writeHello(asBytes(hello)));
        NoiseInitiator::ServerHello reply = initiator_.readServerHello(this->readMessage());
        session_ = std::move(reply.session);
        return toString(reply.payload);
    }

    void send(ByteView plaintext) { this->writeMessage(session_->send.encrypt(plaintext, {})); }
    // Answers the VNC server's greeting as a viewer does: the first transport
    // message, which proves the session to the agent.
    void prove() { send(asBytes("RFB 003.008\n")); }
    // The next chunk from the VNC server.
    Bytes receive() { return session_->receive.decrypt(this->readMessage(), {}); }

    // The agent's public key as a pairing carries it.
    static X25519PublicKey publicKeyOf(const PairingInfo& pairing) {
        X25519PublicKey key{};
        std::copy(pairing.hostPublicKey.begin(), pairing.hostPublicKey.end(), key.begin());
        return key;
    }

  private:
    NoiseInitiator initiator_;
    std::optional<NoiseSession> session_;
};

// On the agent's LAN port: TestClient(port, pairing), or
// TestClient({port, host}, pairing) from another loopback address.
using TestClient = BasicTestClient<FramedTcpTestTransport>;
// Through a relay: RelayTestClient("ws://127.0.0.1:P/v1/connect?id=H", pairing).
using RelayTestClient = BasicTestClient<WebSocketTestTransport>;

}  // namespace kelomar::test
