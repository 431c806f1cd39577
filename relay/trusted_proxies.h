// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "address_range.h"
#include "pipes/asio.h"

namespace kelomar::relay {

// The proxies (--trusted-proxy) whose word the relay takes for the address of
// the client behind them, from a PROXY protocol header or X-Forwarded-For.
// From any other peer neither is read. Value type; immutable once the relay
// runs, so any thread may read it.
class TrustedProxies {
  public:
    void add(const AddressRange& range) { ranges_.push_back(range); }
    bool empty() const { return ranges_.empty(); }

    bool trusts(const asio::ip::address& address) const;

    // The client's address after the X-Forwarded-For header `values` (each
    // header line, in order) of a request that came from the trusted proxy
    // `peer`: walking from the right, the first address not itself trusted;
    // the leftmost when all are; `peer` when there is none. std::nullopt when
    // an entry is not an address: the proxy's word cannot be read.
    std::optional<asio::ip::address> client(const std::vector<std::string_view>& values,
                                            const asio::ip::address& peer) const;

  private:
    std::vector<AddressRange> ranges_;
};

}  // namespace kelomar::relay
