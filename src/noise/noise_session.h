// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "noise/noise_cipher_state.h"

namespace kelomar {

// The transport keys of one session after the handshake: `send` seals what
// this side sends, `receive` opens what it receives; both counters start at
// 0 and advance one per message. Transport messages use empty associated
// data. Move-only; used only by its session, on its queue.
struct NoiseSession {
    NoiseCipherState send;
    NoiseCipherState receive;
};

}  // namespace kelomar
