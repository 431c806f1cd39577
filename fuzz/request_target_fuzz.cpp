// SPDX-License-Identifier: Apache-2.0
// The request target of an HTTP request to the relay, from anyone.
#include <string_view>

#include "fuzz_target.h"
#include "request_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kelomar::relay::RequestTarget;
    const std::optional<RequestTarget> target =
        RequestTarget::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (target) {
        target->query("id");
        target->query("session");
    }
    return 0;
}
