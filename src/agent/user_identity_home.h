// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent/identity_home.h"
#include "platform/file_credential_store.h"
#include "platform/secret_service_store.h"

namespace kelomar {

// This user's IdentityHome as both programs see it: the session's keyring
// and the file store in $XDG_DATA_HOME/kelomar-dovevev, whose folder also
// holds the record of which one is used.
//
// Threading and lifetime: as IdentityHome; not movable (the home refers to
// the stores beside it).
class UserIdentityHome {
  public:
    UserIdentityHome()
        : file_(defaultCredentialFolder()),
          home_(keyring_, file_, &SecretServiceStore::available, defaultCredentialFolder()) {}
    UserIdentityHome(const UserIdentityHome&) = delete;
    UserIdentityHome& operator=(const UserIdentityHome&) = delete;

    IdentityHome& home() { return home_; }

  private:
    SecretServiceStore keyring_;
    FileCredentialStore file_;
    IdentityHome home_;
};

}  // namespace kelomar
