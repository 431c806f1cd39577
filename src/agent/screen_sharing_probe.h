// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "pipes/asio.h"

namespace kelomar {

// Checks whether the local VNC server accepts TCP connections on
// 127.0.0.1:`port`: opens a connection and closes it again, sending and
// reading nothing. Any thread may call it; `completion` runs exactly once
// on `queue`, with true as soon as the connection is made, false when it
// fails or `timeout` passes.
void probeScreenSharing(asio::any_io_executor queue, std::uint16_t port,
                        std::chrono::milliseconds timeout, std::function<void(bool)> completion);

}  // namespace kelomar
