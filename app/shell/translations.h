// SPDX-License-Identifier: Apache-2.0
#pragma once

class QCoreApplication;

namespace kelomar {

// Routes every user text through Qt's translators and installs the shipped
// translation for the system's language when there is one (English); other
// languages see the Spanish texts. Call once, before the agent starts.
void installTranslations(QCoreApplication& app);

}  // namespace kelomar
