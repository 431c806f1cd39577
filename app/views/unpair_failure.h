// SPDX-License-Identifier: Apache-2.0
#pragma once

class QWidget;

namespace kelomar {

// Tells the user that unpairing could not be stored and that every paired
// device can still connect. Non-modal; the box deletes itself when closed.
// `parent` may be null (the box then stands on its own). GUI thread only.
void showUnpairFailure(QWidget* parent);

}  // namespace kelomar
