// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one way into Asio and Beast. Boost 1.74's awaitable.hpp uses
// std::exchange without including <utility>, which breaks under C++20.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
// clang-format on

namespace kelomar {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

}  // namespace kelomar
