// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace kelomar::test {

// A self-signed certificate with a new P-256 key, valid from a minute ago for
// a day, for servers that tests trust (or not) on purpose.
struct TestCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
};

// `subjectAltName` in OpenSSL's notation, e.g. "DNS:localhost,IP:127.0.0.1".
TestCertificate makeTestCertificate(const std::string& subjectAltName);

}  // namespace kelomar::test
