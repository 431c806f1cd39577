// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

namespace kelomar {

// `text` without the spaces and tabs (any Unicode space separator) at its
// ends; line breaks stay.
QString trimmedRelayText(const QString& text);

// Whether `text` can be the relay address: a URL whose scheme is "ws" or
// "wss", in any case, with a host.
bool isRelayAddress(const QString& text);

}  // namespace kelomar
