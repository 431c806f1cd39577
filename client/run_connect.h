// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace kelomar::client {

// kelomar-connect's exit codes, as --help lists them.
enum ExitCode : int {
    kExitStopped = 0,  // stopped by SIGINT or SIGTERM; --help, pair, --list, --forget done
    kExitCannotStart =
        1,              // no key, no usable remembered computers, or an unusable listening address
    kExitBadUsage = 2,  // unknown or missing arguments, a bad link, or no such computer
    kExitNotVerified = 3,  // the computer did not prove who it is, or the relay refused it
    kExitUnreachable = 4,  // not on this network, not at the relay, or no answer in time
};

// The whole program: reads `arguments` (without the program name) and runs
// its command. Serving viewers, it takes the computer (see computerToServe),
// loads or makes the client key, listens and serves viewers until SIGINT,
// SIGTERM or a failure that ends the client. `pair` reads its link from
// `in`, with a prompt when `in` is std::cin on a terminal. Lines for people
// go to `out`, usage, link and store errors to `err`. `onListening` hears
// the port listened on, on the thread that called, before any viewer is
// served. Blocking.
int runConnect(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
               std::ostream& err, const std::function<void(std::uint16_t port)>& onListening = {});

}  // namespace kelomar::client
