// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cluster/cluster_secret.h"
#include "common/secret_bytes.h"
#include "pipes/asio.h"

namespace kelomar::relay {

// TLS for the links between nodes, keyed by the cluster secret: TLS 1.3 with
// an external pre-shared key derived from it and an ephemeral key exchange
// on top (forward secrecy), no certificates. Each side's Finished proves it
// holds the secret, so the node that forwards and the node that accepts
// authenticate each other, and everything a link carries (client addresses,
// session ids, relayed bytes) is encrypted and authenticated. A peer without
// the key, or one that offers none, fails the handshake; so does a server
// that answers the key with a certificate, whatever certificate it is (the
// client trusts none). proven() checks, once a handshake is done, that the
// key was the one used: neither side writes a byte to a link before it is.
//
// Threading: the contexts are set up in the constructor and only read after;
// streams may use them from any thread. Lifetime: outlives every stream made
// with its contexts; not movable (the contexts point back at it).
class ClusterTls {
  public:
    explicit ClusterTls(const ClusterSecret& secret);
    ClusterTls(const ClusterTls&) = delete;
    ClusterTls& operator=(const ClusterTls&) = delete;

    // For the node that accepts a link.
    asio::ssl::context& server() { return server_; }
    // For the node that opens a link.
    asio::ssl::context& client() { return client_; }

    // Whether the handshake just finished on `ssl` (a stream made with
    // either context) was keyed by the cluster secret, with no certificate.
    static bool proven(const SSL* ssl);

  private:
    static ClusterTls& of(SSL* ssl);
    static int useSession(SSL* ssl, const EVP_MD* digest, const unsigned char** identity,
                          std::size_t* identityLength, SSL_SESSION** session);
    static int findSession(SSL* ssl, const unsigned char* identity, std::size_t identityLength,
                           SSL_SESSION** session);
    static int refuseCertificate(int preverified, X509_STORE_CTX* store);
    // A session that carries the key, for the handshake of `ssl`; nullptr
    // when OpenSSL cannot make one.
    SSL_SESSION* keySession(SSL* ssl) const;

    SecretBytes key_;
    asio::ssl::context server_;
    asio::ssl::context client_;
};

}  // namespace kelomar::relay
