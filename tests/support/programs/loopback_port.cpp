// SPDX-License-Identifier: Apache-2.0
#include "support/programs/loopback_port.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/file_descriptor.h"

namespace kelomar::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

std::uint16_t freeLoopbackPort() {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel choose; getsockname then overwrites the address with the port it
    // bound.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd.valid() &&
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        return ntohs(address.sin_port);
    }
    return 0;
}

bool loopbackAccepts(std::uint16_t port) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(port);
    // A successful probe is a real connection, which the listener sees too.
    return fd.valid() &&
           ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace kelomar::test
