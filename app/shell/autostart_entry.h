// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QStringList>
#include <filesystem>
#include <string_view>

#include "model/login_item.h"

namespace kelomar {

// Launch at login as an XDG autostart entry, "kelomar-dovevev.desktop" in
// the user's autostart folder; the entry is the only record of the setting.
// It counts as on while it is ours (its command line runs a program named
// kelomar-dovevev with the login-start argument) and not switched off
// (Hidden=true, or X-GNOME-Autostart-enabled=false as GNOME's startup
// settings write it). Turning it on writes the entry atomically, with the
// given program's absolute path; turning it off removes it (a foreign file of
// that name is left alone).
//
// Threading: main thread; every call reads or writes the file synchronously.
class AutostartEntry : public LoginItem {
  public:
    // Added to the entry's command line: tells a login start from a start by
    // the user.
    static constexpr std::string_view kLoginStartArgument = "--autostart";

    AutostartEntry(std::filesystem::path folder, std::filesystem::path program);

    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static std::filesystem::path defaultFolder();

    bool isEnabled() const override;
    bool setEnabled(bool enabled) override;

    // The entry's path.
    std::filesystem::path file() const;

  private:
    std::filesystem::path folder_;
    std::filesystem::path program_;
};

// Whether the program's arguments (the first being the program itself) are
// those of a start by the autostart entry.
bool isLoginStart(const QStringList& arguments);

}  // namespace kelomar
