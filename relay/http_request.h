// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "pipes/asio.h"

namespace kelomar::relay {

// An HTTP request as the relay reads it: its header only, since none of its
// endpoints takes a body.
using HttpRequest = beast::http::request<beast::http::empty_body>;

}  // namespace kelomar::relay
