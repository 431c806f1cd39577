// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "noise/noise_error.h"

namespace kelomar {

// Enforces the one-way order of a handshake's steps: construction checks that
// `stage` is `expected` (else throws badMessage); unless `succeed` is called,
// the destructor leaves `stage` at `failed`, so an exception part-way through
// a step ends the handshake for good.
template <typename Stage>
class StageGuard {
  public:
    StageGuard(Stage& stage, Stage expected, Stage failed) : stage_(stage), failed_(failed) {
        if (stage_ != expected) {
            throw NoiseFailure(NoiseError::badMessage);
        }
    }
    StageGuard(const StageGuard&) = delete;
    StageGuard& operator=(const StageGuard&) = delete;
    ~StageGuard() {
        if (!succeeded_) {
            stage_ = failed_;
        }
    }

    void succeed(Stage next) {
        stage_ = next;
        succeeded_ = true;
    }

  private:
    Stage& stage_;
    Stage failed_;
    bool succeeded_ = false;
};

}  // namespace kelomar
