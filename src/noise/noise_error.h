// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <exception>
#include <string>

namespace kelomar {

// Why a Noise operation failed. Every failure ends the session that met it;
// nothing is retried or resynchronised.
enum class NoiseError {
    badMessage,      // shorter than its fixed part, or written before its input was read
    decryptFailed,   // authentication failed (wrong keys, altered, replayed or reordered)
    nonceExhausted,  // the sending counter reached its last value
};

// The user-facing, localized text of `error`.
std::string description(NoiseError error);

// Thrown by the Noise layers; carries the typed error.
class NoiseFailure : public std::exception {
  public:
    explicit NoiseFailure(NoiseError error) : error_(error) {}
    NoiseError error() const { return error_; }
    const char* what() const noexcept override;

  private:
    NoiseError error_;
};

}  // namespace kelomar
