// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace kelomar {

// The per-user registration that starts the application with the login
// session. The registration itself is the only record of the setting.
//
// Threading: main thread; every call is synchronous.
class LoginItem {
  public:
    virtual ~LoginItem() = default;

    virtual bool isEnabled() const = 0;
    // Registers (true) or removes (false) the login start. False when the
    // system refused; the registration is then whatever it was.
    virtual bool setEnabled(bool enabled) = 0;
};

}  // namespace kelomar
