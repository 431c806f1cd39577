// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <boost/system/error_code.hpp>

#include "pipes/transport_error.h"

namespace kelomar {

// Turns an error of the network stack into the pipes' vocabulary: the end of
// the stream and a cancelled operation are `closed`; anything else is
// `failed` with the system's description. Error codes go no further than the
// pipes.
TransportError transportErrorFrom(const boost::system::error_code& error);

}  // namespace kelomar
