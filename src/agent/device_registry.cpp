// SPDX-License-Identifier: Apache-2.0
#include "agent/device_registry.h"

#include <utility>

#include "agent/agent_settings.h"
#include "agent/session_table.h"

namespace kelomar {

// Keeps the admission state on the main context and sends the session table a numbered snapshot of
// it after each change. Operations alter the list, window or setting first, then settle the
// problem to show and publish, and most of them tell the owner last. Reports of proven devices
// come back with the revision they were admitted under, which is compared with the revisions
// stamped by forgetting and clearing to drop those overtaken. The constructor publishes the first
// view once the members are ready.
DeviceRegistry::DeviceRegistry(asio::any_io_executor work, SessionTable& table,
                               Preferences& preferences, const std::filesystem::path& folder,
                               Timing::Duration pairingLongest, std::function<void()> changed)
    : work_(std::move(work)),
      table_(table),
      preferences_(preferences),
      changed_(std::move(changed)),
      // Unreadable preferences cannot tell that devices paired before the
      // list: then only the first device is learned, not every one.
      list_(PairedDevicesFile(folder),
            preferences.value(Preferences::kHasPairedDevice) == nlohmann::json(true)),
      window_(PairingWindow::Clock::now, pairingLongest),
      onlyPaired_(onlyPairedDevicesSetting(preferences)),
      problem_(list_.problem()) {
    publish();
}

control_protocol::DeviceListing DeviceRegistry::listing() {
    list_.reload();
    settle(list_.endLearning());
    changed_();
    // Only a file that cannot be used hides the devices. A failure to store the end of learning
    // shows in problem() instead, and the list is still returned.
    if (list_.problem()) {
        return *list_.problem();
    }
    return list_.devices();
}

std::variant<PairedDevice, ForgetError> DeviceRegistry::forget(std::string_view idOrName) {
    std::variant<PairedDevice, ForgetError> forgotten = list_.forget(idOrName);
    settle(std::nullopt);
    changed_();
    if (const PairedDevice* device = std::get_if<PairedDevice>(&forgotten)) {
        // Must follow settle, whose publish has just raised revision_ to that of the first view
        // without this device.
        forgottenAt_[device->key] = revision_;
        // After the view that no longer knows it: a session of the device
        // that opens from now on is refused, and every one open now ends.
        asio::post(work_, [table = &table_, key = device->key] { table->endDevice(key); });
    }
    return forgotten;
}

PairingWindow::Id DeviceRegistry::openPairing() {
    const PairingWindow::Id id = window_.open();
    settle(list_.endLearning());
    changed_();
    return id;
}

void DeviceRegistry::closePairing(PairingWindow::Id id) {
    window_.close(id);
    settle(std::nullopt);
    changed_();
}

void DeviceRegistry::setOnlyPaired(bool only) {
    const bool stored = preferences_.set(Preferences::kOnlyPairedDevices, only);
    // With the setting on, a failed store of off leaves it on. With it off, a failed store of on
    // still turns it on until it is next set or read afresh.
    onlyPaired_ = stored ? only : onlyPaired_ || only;
    settle(std::nullopt);
    changed_();
}

std::optional<PairedDevicesProblem> DeviceRegistry::clear() {
    std::optional<PairedDevicesProblem> problem = list_.clear();
    settle(problem);
    clearedAt_ = revision_;
    // The stamps are no longer needed: each is older than clearedAt_, so any report they would
    // drop is dropped by that check first.
    forgottenAt_.clear();
    return problem;
}

void DeviceRegistry::paired(const X25519PublicKey& key, const std::string& name,
                            std::uint64_t revision, std::uint64_t report) {
    // Set before every path below, since each one publishes a view that carries this count.
    reportsHandled_ = report;
    // Overtaken: not listed, but the table learns that it need no longer
    // count the device by itself.
    if (revision < clearedAt_) {
        publish();
        return;
    }
    if (const auto forgotten = forgottenAt_.find(key); forgotten != forgottenAt_.end()) {
        // For a device forgotten at revision 8, a session admitted under 7 is dropped, while one
        // admitted under 8 was let in anew and is listed.
        if (revision < forgotten->second) {
            publish();
            return;
        }
        forgottenAt_.erase(forgotten);
    }
    settle(list_.recordSession(
        key, name, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
    changed_();
}

void DeviceRegistry::refused() {
    lastRefused_ = std::chrono::system_clock::now();
    changed_();
}

void DeviceRegistry::settle(std::optional<PairedDevicesProblem> unstored) {
    // An unusable file outranks a failed store. When neither applies, this clears the problem left
    // by an earlier step.
    problem_ = list_.problem() ? list_.problem() : std::move(unstored);
    publish();
}

void DeviceRegistry::publish() {
    // The revision is raised before use, so the first view is 1 and the initial clearedAt_ of 0
    // overtakes nothing.
    DeviceAdmissionView view{.known = {},
                             .list = list_.state(),
                             .pairingUntil = window_.closesAt(),
                             .onlyPaired = onlyPaired_,
                             .revision = ++revision_,
                             .reportsHandled = reportsHandled_};
    for (const PairedDevice& device : list_.devices()) {
        view.known.push_back(device.key);
    }
    // The view moves into the handler, so the work queue owns its keys and never reads list_ from
    // its own thread.
    asio::post(work_, [table = &table_, view = std::move(view)]() mutable {
        table->setDeviceAdmission(std::move(view));
    });
}

}  // namespace kelomar
