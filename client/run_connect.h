#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace kelomar::client {

// kelomar-connect's exit codes, as --help lists them.
enum ExitCode : int {
    kExitStopped = 0,      // stopped by SIGINT or SIGTERM, or --help
    kExitCannotStart = 1,  // no key, or the listening address is unusable
    kExitBadUsage = 2,     // unknown or missing arguments, or a bad link
    kExitNotVerified = 3,  // the computer did not prove who it is, or the relay refused it
    kExitUnreachable = 4,  // not on this network, not at the relay, or no answer in time
};

// The whole program: reads `arguments` (without the program name), checks
// the link, loads or makes the client key, listens and serves viewers until
// SIGINT, SIGTERM or a failure that ends the client. Lines for people go to
// `out`, usage and link errors to `err`. `onListening` hears the port listened on,
// on the thread that called, before any viewer is served. Blocking.
int runConnect(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               const std::function<void(std::uint16_t port)>& onListening = {});

}  // namespace kelomar::client
