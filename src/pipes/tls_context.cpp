// SPDX-License-Identifier: Apache-2.0
#include "pipes/tls_context.h"

#include <openssl/ssl.h>

namespace kelomar {

asio::ssl::context makeSystemTlsContext() {
    asio::ssl::context context(asio::ssl::context::tls_client);
    // Older versions have known weaknesses, whatever the system's defaults allow.
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_verify_mode(asio::ssl::verify_peer);
    context.set_default_verify_paths();
    return context;
}

}  // namespace kelomar
