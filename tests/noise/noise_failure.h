// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "noise/noise_error.h"

namespace kelomar::test {

// The NoiseError that `operation` throws; absent (and a test failure) when it
// throws none.
template <typename Operation>
std::optional<NoiseError> noiseErrorOf(Operation&& operation) {
    try {
        operation();
    } catch (const NoiseFailure& failure) {
        return failure.error();
    }
    ADD_FAILURE() << "no NoiseFailure thrown";
    return std::nullopt;
}

}  // namespace kelomar::test
