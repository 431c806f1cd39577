// SPDX-License-Identifier: Apache-2.0
#include "server_tls_context.h"

#include <openssl/ssl.h>

#include "common/english_catalogue.h"
#include "common/localization.h"

namespace kelomar::relay {
namespace {

// `before` FILE `after`, then the library's `reason` when there is one, once
// in English and once in the installed language. `before` and `after` are
// Spanish literals of the catalogue.
TlsSetupError failure(const char* before, const std::string& file, const char* after,
                      const std::string& reason = {}) {
    const std::string detail = reason.empty() ? std::string() : ": " + reason;
    const auto english = [](const char* literal) {
        return std::string(englishText(literal).value_or(literal));
    };
    return TlsSetupError{english(before) + file + english(after) + detail,
                         localized(before) + file + localized(after) + detail};
}

}  // namespace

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
        return failure(localizable("no se puede usar el certificado "), certificateChainFile, "",
                       error.message());
    }
    context.use_private_key_file(privateKeyFile, asio::ssl::context::pem, error);
    if (error) {
        return failure(localizable("no se puede usar la clave privada "), privateKeyFile, "",
                       error.message());
    }
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
        return failure(localizable("la clave privada "), privateKeyFile,
                       localizable(" no corresponde al certificado"));
    }
    return context;
}

}  // namespace kelomar::relay
