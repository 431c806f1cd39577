#pragma once

#include <cstddef>
#include <utility>

namespace kelomar::relay {

// A place among the relay's open sockets (a connection cap), taken when a
// socket is accepted and given back when the object that holds it, the
// socket's session, is destroyed. Move-only; must not outlive the count.
class ConnectionSlot {
  public:
    explicit ConnectionSlot(std::size_t& count) : count_(&count) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : count_(std::exchange(other.count_, nullptr)) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (count_ != nullptr) {
            --*count_;
        }
    }

  private:
    std::size_t* count_;
};

}  // namespace kelomar::relay
