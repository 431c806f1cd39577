// SPDX-License-Identifier: Apache-2.0
#include "pipes/tcp_options.h"

namespace kelomar {

boost::system::error_code applyTcpOptions(tcp::socket& socket, const TcpKeepAlive& keepAlive) {
    boost::system::error_code error;
    socket.set_option(tcp::no_delay(true), error);
    if (!error) {
        error = applyKeepAlive(socket, keepAlive);
    }
    if (!error) {
        // Without it, data the peer never acknowledges is retried for about
        // a quarter of an hour.
        socket.set_option(TcpIntegerOption<TCP_USER_TIMEOUT>(keepAlive.limitSeconds() * 1000),
                          error);
    }
    return error;
}

}  // namespace kelomar
