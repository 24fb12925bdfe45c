// The certificates a transport trusts: the system store (libcurl's built-in CA file and folder,
// or the file standing for them) and, on top, the extra CA bundle setting. They are loaded once
// into one OpenSSL store that every TLS connection of the transport shares; left to libcurl,
// each new connection would parse the whole system bundle again, since its own cache of the
// store is off whenever a CA folder is set, as on Debian. On Windows (Schannel) the system store
// is Windows' own; with an extra bundle, it and the bundle go to every transfer as one PEM blob.
#pragma once

#include <curl/curl.h>
#ifndef _WIN32
#include <openssl/x509.h>
#endif

#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quelta::http::detail {

class TrustStore {
 public:
  // Reads the extra bundle (empty extraBundle: none) now; a file that cannot be read or holds no
  // PEM certificate leaves extraError() set. The system store is read at the first use.
  // systemCaFile "" keeps libcurl's built-in CA file.
  TrustStore(std::string systemCaFile, std::string extraBundle);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Why the extra bundle is unusable ("load CA bundle ..."), else the empty error.
  const Error& extraError() const { return extraError_; }

  // Loads the store on the first call; why no TLS connection can be verified, else the empty
  // error. Safe from any thread.
  Error ready();

  // Sets the options that make a transfer verify its peers against this store.
  void applyTo(CURL* easy);

 private:
  void readExtraBundle(const std::string& path);
  void load();

  std::string systemCaFile_;
  Error extraError_;
  std::once_flag loaded_;
  Error error_;

#ifdef _WIN32
  std::string extraPem_;
  std::string blob_;  // empty: Windows' store alone
#else
  // A CURLOPT_SSL_CTX_FUNCTION (self is the TrustStore): libcurl calls it for every new TLS
  // connection; it puts the shared store in the connection's context.
  static CURLcode useInContext(CURL*, void* sslContext, void* self);

  std::vector<X509*> extra_;
  X509_STORE* store_ = nullptr;  // set once loaded without error
#endif
};

}  // namespace quelta::http::detail
