#include "pipes/tcp_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace kelomar {

boost::system::error_code applyTcpOptions(tcp::socket& socket) {
    constexpr int kKeepAliveIdleSeconds = 30;
    using KeepAliveIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
    boost::system::error_code error;
    socket.set_option(tcp::no_delay(true), error);
    if (!error) {
        socket.set_option(asio::socket_base::keep_alive(true), error);
    }
    if (!error) {
        socket.set_option(KeepAliveIdle(kKeepAliveIdleSeconds), error);
    }
    return error;
}

}  // namespace kelomar
