// SPDX-License-Identifier: Apache-2.0
#include "support/network/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace kelomar::test {
namespace {

// Makes a self-signed certificate in memory with OpenSSL and returns it and its key as PEM text.
// makeTestCertificate() creates the key, fills in the fields and extensions, and signs last,
// because the signature covers all that was set before it. The OpenSSL objects it creates are held
// by unique_ptr aliases built on this deleter, so they are freed even when check() turns a failed
// step into an exception.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Memory = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("cannot make the test certificate: ") + what);
    }
}

void addExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext stores a copy, so `extension` still frees its own; -1 appends.
    check(extension && X509_add_ext(certificate, extension.get(), -1), "extension");
}

template <typename Write>
std::string pem(Write write) {
    const Memory memory(BIO_new(BIO_s_mem()));
    check(memory && write(memory.get()), "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    // `data` points into the BIO's buffer, so the text is copied into the string before `memory`
    // is freed.
    return {data, static_cast<std::size_t>(size)};
}

}  // namespace

TestCertificate makeTestCertificate(const std::string& subjectAltName) {
    const Key key(EVP_EC_gen("P-256"));
    const Certificate certificate(X509_new());
    check(key && certificate, "key");
    X509* x509 = certificate.get();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    check(X509_set_version(x509, 2) && ASN1_INTEGER_set(X509_get_serialNumber(x509), 1) &&
              X509_gmtime_adj(X509_getm_notBefore(x509), -60) &&
              X509_gmtime_adj(X509_getm_notAfter(x509), 24 * 60 * 60) &&
              X509_set_pubkey(x509, key.get()),
          "fields");
    X509_NAME* name = X509_get_subject_name(x509);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("kelomar test"), -1, -1,
                                     0) &&
              X509_set_issuer_name(x509, name),
          "name");
    // Its own trust anchor, as `openssl req -x509` makes it.
    addExtension(x509, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x509, NID_subject_alt_name, subjectAltName);
    // X509_sign returns the signature's length, so success is a positive number, not just 1.
    check(X509_sign(x509, key.get(), EVP_sha256()) > 0, "signature");
    std::string certificatePem = pem([&](BIO* out) { return PEM_write_bio_X509(out, x509); });
    // With no cipher given, the key is written unencrypted.
    std::string privateKeyPem = pem([&](BIO* out) {
        return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return {std::move(certificatePem), std::move(privateKeyPem)};
}

}  // namespace kelomar::test
