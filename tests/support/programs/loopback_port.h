// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace kelomar::test {

// A TCP port free on the loopback interface right now; 0 when none is found.
// Another process may take it before the caller binds it: callers that start a
// program on it retry with a new port when the program fails to bind.
std::uint16_t freeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1:`port` right now.
bool loopbackAccepts(std::uint16_t port);

}  // namespace kelomar::test
