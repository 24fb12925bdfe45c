// The HTTPS identity of the devserver: a certificate and its key, loaded from PEM files or
// made at start (self-signed, for 127.0.0.1, ::1 and localhost).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "core/error.hpp"

namespace quelta::devserver {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct Identity {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::string certPem;
};

Result<Identity> makeSelfSigned();
Result<Identity> loadIdentity(const std::string& certFile, const std::string& keyFile);

}  // namespace quelta::devserver
