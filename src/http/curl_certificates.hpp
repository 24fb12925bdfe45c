// Certificates trusted on top of the system store (the extra CA bundle setting), read once
// from a PEM file and added to every new TLS connection of a transport.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "core/error.hpp"

namespace quelta::http::detail {

class ExtraCertificates {
 public:
  // Reads path now; a file that cannot be read or holds no PEM certificate leaves error() set.
  explicit ExtraCertificates(std::string path);
  ~ExtraCertificates();
  ExtraCertificates(const ExtraCertificates&) = delete;
  ExtraCertificates& operator=(const ExtraCertificates&) = delete;

  // Why the bundle is unusable ("load CA bundle ..."), else the empty error.
  const Error& error() const { return error_; }

  // A CURLOPT_SSL_CTX_FUNCTION (self is the ExtraCertificates): libcurl calls it for every new
  // TLS connection, after it loaded the system store. Fails the connection when error() is set.
  static CURLcode addToContext(CURL*, void* sslContext, void* self);

 private:
  void load();

  std::string path_;
  std::vector<X509*> certs_;
  Error error_;
};

}  // namespace quelta::http::detail
