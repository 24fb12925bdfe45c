// A throw-away certificate authority and a server certificate it signed, for HTTPS tests.
#pragma once

#include <string>

namespace quelta::testing {

struct TestCertificate {
  std::string caFile;    // PEM: the CA certificate to trust
  std::string certFile;  // PEM: the server certificate for 127.0.0.1, ::1 and localhost
  std::string keyFile;   // PEM: the server's private key
};

// Writes ca.pem, cert.pem and key.pem into dir (which must exist); aborts the test program
// when OpenSSL fails, as nothing could run without them.
TestCertificate makeTestCertificate(const std::string& dir);

}  // namespace quelta::testing
