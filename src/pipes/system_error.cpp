// SPDX-License-Identifier: Apache-2.0
#include "pipes/system_error.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace kelomar {

// Folds end of stream, cancellation and a TLS stream cut off without its closing message into
// `closed`; other codes survive only as their message text.
TransportError transportErrorFrom(const boost::system::error_code& error) {
    if (error == boost::asio::error::eof || error == boost::asio::error::operation_aborted ||
        error == boost::asio::ssl::error::stream_truncated) {
        return TransportError(TransportError::Kind::closed);
    }
    return TransportError::failed(error.message());
}

}  // namespace kelomar
