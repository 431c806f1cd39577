// SPDX-License-Identifier: Apache-2.0
#include "server_tls_context.h"

#include <openssl/ssl.h>

namespace kelomar::relay {

// Builds a server context step by step and returns at the first step that fails, with a message
// naming the file concerned. Loading reports through error codes, so a missing or malformed file
// comes back as a TlsSetupError and not as an exception.
std::variant<asio::ssl::context, TlsSetupError> makeServerTlsContext(
    const std::string& certificateChainFile, const std::string& privateKeyFile) {
    asio::ssl::context context(asio::ssl::context::tls_server);
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_mode(context.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    boost::system::error_code error;
    context.use_certificate_chain_file(certificateChainFile, error);
    if (error) {
        return TlsSetupError{"cannot use the certificate " + certificateChainFile + ": " +
                             error.message()};
    }
    context.use_private_key_file(privateKeyFile, asio::ssl::context::pem, error);
    if (error) {
        return TlsSetupError{"cannot use the private key " + privateKeyFile + ": " +
                             error.message()};
    }
    // A key that loads may still belong to another certificate; checking here reports that at
    // set-up, before a handshake depends on the pair.
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
        return TlsSetupError{"the private key " + privateKeyFile +
                             " does not match the certificate"};
    }
    return context;
}

}  // namespace kelomar::relay
