// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "pipes/asio.h"

namespace kelomar {

// The TLS client context of the product's "wss" connections: TLS 1.2 or
// newer, the server's certificate verified against the system's trust store.
// Pipes use it without owning it: make it once and keep it for as long as
// any pipe made with it. Not to be changed while pipes use it.
asio::ssl::context makeSystemTlsContext();

}  // namespace kelomar
