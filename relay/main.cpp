// SPDX-License-Identifier: Apache-2.0
// kelomar-relay: the self-hostable WebSocket relay where remote clients and
// host agents meet. It sees only end-to-end encrypted bytes. What stops it
// from starting speaks the locale's language; once it runs, its log is
// English whatever the locale (see event_log.h).
#include <sodium.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <variant>

#include "cluster/secret_file.h"
#include "common/localization.h"
#include "event_log.h"
#include "relay_options.h"
#include "relay_server.h"
#include "server_tls.h"
#include "systemd_socket.h"
#include "viewer_manifest.h"

namespace kelomar::relay {
namespace {

// Far more than any password Redis is given in practice.
constexpr std::size_t kMaxRedisPassword = 4096;

// Each connection is a descriptor: allow as many as the hard limit does.
void raiseDescriptorLimit() {
    // A process may raise its soft limit up to the hard one without privileges: with 1024 soft and
    // 4096 hard, it gets 4096. A failure is ignored, and the relay runs with the limit it has.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int serve(RelayOptions options) {
    // Started through kelomar-relay.socket, the relay serves systemd's socket
    // (which may be a privileged port) instead of binding --listen.
    const SystemdSocketLookup systemd = takeSystemdSocket();
    if (const auto* failure = std::get_if<SystemdSocketError>(&systemd)) {
        std::cerr << "kelomar-relay: " << failure->message << '\n';
        return 1;
    }
    std::optional<int> listeningSocket;
    if (const auto* socket = std::get_if<SystemdSocket>(&systemd)) {
        listeningSocket = socket->descriptor;
    }
    if (sodium_init() < 0) {
        std::cerr << "kelomar-relay: " << localized("no se puede iniciar libsodium") << '\n';
        return 1;
    }
    std::unique_ptr<ServerTls> tls;
    if (options.tls()) {
        auto loaded = ServerTls::load(options.tlsCertificateFile, options.tlsKeyFile);
        if (auto* failure = std::get_if<TlsSetupError>(&loaded)) {
            std::cerr << "kelomar-relay: " << failure->localizedMessage << '\n';
            return 1;
        }
        tls = std::move(std::get<std::unique_ptr<ServerTls>>(loaded));
    }
    std::optional<ClusterSecret> clusterSecret;
    if (options.cluster) {
        auto read = ClusterSecret::read(options.cluster->secretFile);
        if (auto* failure = std::get_if<ClusterSecretError>(&read)) {
            std::cerr << "kelomar-relay: " << failure->message << '\n';
            return 1;
        }
        clusterSecret.emplace(std::move(std::get<ClusterSecret>(read)));
        if (const std::string& path = options.cluster->redisPasswordFile; !path.empty()) {
            auto password = readSecretFile(localized("archivo de la contraseña de Redis"), path, 1,
                                           kMaxRedisPassword);
            if (auto* failure = std::get_if<SecretFileError>(&password)) {
                std::cerr << "kelomar-relay: " << failure->message << '\n';
                return 1;
            }
            options.cluster->redisPassword =
                std::make_shared<const SecretBytes>(std::move(std::get<SecretBytes>(password)));
        }
    }
    raiseDescriptorLimit();
    try {
        RelayServer server(std::move(options), std::move(tls), listeningSocket,
                           std::move(clusterSecret));
        server.run();
    } catch (const boost::system::system_error& failure) {
        std::cerr << "kelomar-relay: " << localized("no se puede escuchar: ")
                  << failure.code().message() << '\n';
        return 1;
    }
    return 0;
}

int runCommand(int argc, char** argv) {
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    const Command command = parseCommand(argc, argv, credentials != nullptr ? credentials : "");
    if (const auto* run = std::get_if<RunRelay>(&command)) {
        return serve(run->options);
    }
    if (std::holds_alternative<ShowHelp>(command)) {
        std::cout << localized(kRelayHelp);
        return 0;
    }
    if (std::holds_alternative<ShowVersion>(command)) {
        std::cout << "kelomar-relay " << KELOMAR_VERSION << '\n';
        // The page's script is what a browser trusts with the session: its
        // hash, as the page's integrity attribute writes it, for operators
        // and users to compare with the published one.
        if (const std::optional<ViewerManifest> viewer = ViewerManifest::read(viewerFiles())) {
            std::cout << "viewer page: " << viewer->bundleFile << " sha384-" << viewer->bundleSha384
                      << '\n';
        } else if (viewerFiles().empty()) {
            std::cout << "viewer page: none built in\n";
        } else {
            std::cout << "viewer page: its manifest.json cannot be read\n";
        }
        return 0;
    }
    std::cerr << "kelomar-relay: " << std::get<UsageError>(command).message << '\n'
              << localized("Prueba con 'kelomar-relay --help'.") << '\n';
    return 2;
}

}  // namespace
}  // namespace kelomar::relay

int main(int argc, char** argv) {
    // Before the server starts its threads.
    kelomar::installEnvironmentLocalization();
    return kelomar::relay::runCommand(argc, argv);
}
