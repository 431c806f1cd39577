// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>

// The entry point every fuzz target defines: called with one input at a
// time, it must return 0 and may only fail by crashing, which is what the
// fuzzer and the sanitizers look for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
