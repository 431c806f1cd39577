// SPDX-License-Identifier: Apache-2.0
#include "cluster/departures.h"

namespace kelomar::relay {
namespace {

// A connection forwarded on link `link` by a node whose departures are `departure`.
class LinkForwarder final : public Forwarder {
  public:
    LinkForwarder(std::shared_ptr<const std::atomic<std::uint64_t>> departure, std::uint64_t link)
        : departure_(std::move(departure)), link_(link) {}

    // Strictly less: after a departure on link 7, links 1 to 6 have departed, while 7 and later
    // have not. The initial 0 matches no link, as numbering starts at 1.
    bool departed() const override { return link_ < departure_->load(); }

  private:
    // Shared with the table rather than copied as a number, so a departure stored later is seen
    // here.
    std::shared_ptr<const std::atomic<std::uint64_t>> departure_;
    std::uint64_t link_;
};

}  // namespace

std::shared_ptr<const Forwarder> Departures::forwarder(const std::string& node,
                                                       std::uint64_t link) {
    return std::make_shared<LinkForwarder>(departure(node), link);
}

void Departures::depart(const std::string& node, std::uint64_t link) {
    departure(node)->store(link);
}

std::shared_ptr<Departures::Departure> Departures::departure(const std::string& node) {
    const std::lock_guard lock(mutex_);
    // Inserts an empty pointer for an unknown node. An existing counter is never replaced, since
    // forwarders hold it.
    std::shared_ptr<Departure>& found = nodes_[node];
    if (!found) {
        found = std::make_shared<Departure>(0);
    }
    return found;
}

}  // namespace kelomar::relay
