// SPDX-License-Identifier: Apache-2.0
#include "cluster/cluster_tls.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <array>
#include <cstring>
#include <string_view>

namespace kelomar::relay {
namespace {

// Names the key in the handshake; one key per cluster, so one name.
constexpr std::string_view kIdentity = "kelomar-cluster/1";
// TLS_AES_128_GCM_SHA256: the key is used with SHA-256, and AES-GCM runs in
// hardware on the machines relays run on.
constexpr std::array<unsigned char, 2> kSuite = {0x13, 0x01};

// Where a context keeps its ClusterTls: asio keeps its own callbacks in the
// context's app data, so a slot of our own.
int ownerIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Both sides speak TLS 1.3 only, with the one suite, and no tickets: a link
// is never resumed.
void configure(asio::ssl::context& context, ClusterTls* owner) {
    SSL_CTX* native = context.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(native, "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set_num_tickets(native, 0);
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_ex_data(native, ownerIndex(), owner);
}

// A key of its own, apart from anything else the secret may sign.
SecretBytes linkKey(const ClusterSecret& secret) {
    ClusterSecret::Tag tag = secret.sign("kelomar-cluster/1 link key");
    SecretBytes key = SecretBytes::copyOf(tag);
    OPENSSL_cleanse(tag.data(), tag.size());
    return key;
}

}  // namespace

ClusterTls::ClusterTls(const ClusterSecret& secret)
    : key_(linkKey(secret)),
      server_(asio::ssl::context::tls_server),
      client_(asio::ssl::context::tls_client) {
    configure(server_, this);
    configure(client_, this);
    SSL_CTX_set_psk_find_session_callback(server_.native_handle(), &ClusterTls::findSession);
    SSL_CTX_set_psk_use_session_callback(client_.native_handle(), &ClusterTls::useSession);
    // A server that ignores the key and shows a certificate instead is no
    // node: whoever can put an address in the registry could otherwise read
    // what is forwarded to it.
    SSL_CTX_set_verify(client_.native_handle(), SSL_VERIFY_PEER, &ClusterTls::refuseCertificate);
}

bool ClusterTls::proven(const SSL* ssl) {
    // With TLS 1.3 a handshake counts as resumed only when the server took
    // the pre-shared key; this one offers no other.
    return SSL_session_reused(ssl) == 1 && SSL_get0_peer_certificate(ssl) == nullptr;
}

int ClusterTls::refuseCertificate(int, X509_STORE_CTX*) {
    return 0;
}

ClusterTls& ClusterTls::of(SSL* ssl) {
    return *static_cast<ClusterTls*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ownerIndex()));
}

SSL_SESSION* ClusterTls::keySession(SSL* ssl) const {
    const SSL_CIPHER* suite = SSL_CIPHER_find(ssl, kSuite.data());
    SSL_SESSION* session = SSL_SESSION_new();
    if (suite == nullptr || session == nullptr ||
        SSL_SESSION_set1_master_key(session, key_.data(), key_.size()) != 1 ||
        SSL_SESSION_set_cipher(session, suite) != 1 ||
        SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION) != 1) {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return session;
}

int ClusterTls::useSession(SSL* ssl, const EVP_MD* digest, const unsigned char** identity,
                           std::size_t* identityLength, SSL_SESSION** session) {
    SSL_SESSION* made = of(ssl).keySession(ssl);
    if (made == nullptr) {
        return 0;
    }
    // Called again after a HelloRetryRequest with the digest the server
    // chose; the key goes only with its own.
    if (digest != nullptr &&
        digest != SSL_CIPHER_get_handshake_digest(SSL_SESSION_get0_cipher(made))) {
        SSL_SESSION_free(made);
        *session = nullptr;
        return 1;
    }
    *identity = reinterpret_cast<const unsigned char*>(kIdentity.data());
    *identityLength = kIdentity.size();
    *session = made;
    return 1;
}

int ClusterTls::findSession(SSL* ssl, const unsigned char* identity, std::size_t identityLength,
                            SSL_SESSION** session) {
    *session = nullptr;
    if (identityLength != kIdentity.size() ||
        std::memcmp(identity, kIdentity.data(), identityLength) != 0) {
        // Unknown name: no key, and without a certificate the handshake fails.
        return 1;
    }
    *session = of(ssl).keySession(ssl);
    return *session != nullptr ? 1 : 0;
}

}  // namespace kelomar::relay
