// SPDX-License-Identifier: Apache-2.0
#include "views/relay_address.h"

#include "common/parsed_uri.h"

namespace kelomar {
namespace {

// Cleans up and checks a relay address as typed; the two public functions are independent, so
// isRelayAddress() does not trim its input.
bool isHorizontalSpace(QChar c) {
    return c == '\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

QString trimmedRelayText(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    // For all-blank text `first` reaches `last`, the second loop is skipped and the result is
    // empty.
    while (first < last && isHorizontalSpace(text[first])) {
        ++first;
    }
    while (last > first && isHorizontalSpace(text[last - 1])) {
        --last;
    }
    return text.mid(first, last - first);
}

bool isRelayAddress(const QString& text) {
    const ParsedURI url(text.toStdString());
    return url.isWebSocket() && url.hasHost();
}

}  // namespace kelomar
