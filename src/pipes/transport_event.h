// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "pipes/transport_error.h"

namespace kelomar {

// A change of a pipe's connection state, as reported to the handler given to
// MessagePipe::start.
struct TransportEvent {
    enum class Kind {
        waiting,  // cannot proceed for now (no route, name not resolvable); `reason` says why; not
                  // final
        failed,   // final; `error` says why
        ready,    // messages can flow
    };

    static TransportEvent waiting(std::string reason) {
        return {Kind::waiting, std::move(reason), std::nullopt};
    }
    static TransportEvent failed(TransportError error) {
        return {Kind::failed, {}, std::move(error)};
    }
    static TransportEvent ready() { return {Kind::ready, {}, std::nullopt}; }

    Kind kind;
    std::string reason;                   // with `waiting`
    std::optional<TransportError> error;  // with `failed`

    friend bool operator==(const TransportEvent&, const TransportEvent&) = default;
};

}  // namespace kelomar
