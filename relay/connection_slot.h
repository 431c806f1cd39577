#pragma once

#include <utility>

namespace kelomar::relay {

class SharedState;

// A place among the relay's open sockets (the connection cap), taken when a
// socket is accepted and given back when the object that holds it, the
// socket's session, is destroyed. Move-only; must not outlive its state.
class ConnectionSlot {
  public:
    explicit ConnectionSlot(SharedState& state) : state_(&state) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot();

  private:
    SharedState* state_;
};

}  // namespace kelomar::relay
