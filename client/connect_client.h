// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "client/dial.h"
#include "client/pairing_link.h"
#include "client/viewer_session.h"
#include "noise/x25519.h"
#include "pipes/asio.h"
#include "session/route.h"

namespace kelomar::client {

// Serves local VNC viewers: listens on `listen` and gives each viewer that
// connects a session of its own with the computer of `link` (own dial, own
// handshake, own keys), as ViewerSession describes.
//
// Reports through `say`, one line each: the computer's name, the route and
// the displays once a session is up, and why a session failed. A failure
// that no other viewer would escape (see endsTheClient) stops the client,
// and `onFatal` hears it once.
//
// Threading: construct, call and destroy on the executor's thread; every
// handler runs there. Lifetime: stop() (or the destructor) ends every
// session; handlers are not called after it.
class ConnectClient {
  public:
    using Say = std::function<void(const std::string& line)>;
    using Fatal = std::function<void(const SessionFailure& failure)>;

    struct Options {
        PairingLink link;
        Dial dial;
        tcp::endpoint listen;
        std::string deviceName;
        // Tried when the computer reached on the LAN does not answer in time.
        Dial ifSilent;
        // How long the computer has to answer the first message.
        std::chrono::milliseconds answerLimit = ViewerSession::kAnswerLimit;
    };

    ConnectClient(asio::any_io_executor executor, Options options, X25519PrivateKey key, Say say,
                  Fatal onFatal);
    ~ConnectClient();
    ConnectClient(const ConnectClient&) = delete;
    ConnectClient& operator=(const ConnectClient&) = delete;

    // Opens the listener and starts accepting; the system's reason when the
    // address cannot be listened on.
    std::optional<std::string> start();
    // The port listened on, once started.
    std::uint16_t port() const;
    // Closes the listener and ends every session. Idempotent.
    void stop();

    // Whether `failure` ends the client rather than one session: the
    // computer did not prove who it is or the relay refused it (re-pairing
    // helps), or the relay or the LAN says the computer is not there.
    static bool endsTheClient(const SessionFailure& failure);

    // The line said when a session is up.
    static std::string connectedLine(const std::string& name, Route route,
                                     const std::optional<DisplayLayout>& displays);

  private:
    void accept();
    void serve(tcp::socket viewer);

    Options options_;
    X25519PrivateKey key_;
    Say say_;
    Fatal onFatal_;
    tcp::acceptor acceptor_;
    std::set<std::shared_ptr<ViewerSession>> sessions_;
    bool stopped_ = false;
};

}  // namespace kelomar::client
