/*
 * Builds one OpenSSL certificate store and shares it between the libcurl handles set up here.
 * load() fills it from libcurl's own CA locations, or a named file in place of the built-in one,
 * plus the certificates readExtraBundle() parsed, so the bundle has to be read first. applyTo()
 * registers a callback through which libcurl installs the store in a TLS context. The handle keeps
 * a bare pointer to the TrustStore, which must outlive its transfers.
 */
#include "http/curl_certificates.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "core/files.hpp"

namespace quelta::http::detail {

namespace {

// libcurl's built-in CA file and folder (CURLINFO_CAINFO / CURLINFO_CAPATH of a new handle).
struct BuiltInLocations {
  std::string file;
  std::string folder;
};

BuiltInLocations builtInLocations() {
  BuiltInLocations found;
  CURL* easy = curl_easy_init();
  if (!easy) return found;
  char* text = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK && text) found.file = text;
  // Reset so that a failed second query cannot pass the file's path off as the folder.
  text = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &text) == CURLE_OK && text) found.folder = text;
  curl_easy_cleanup(easy);
  return found;
}

}  // namespace

TrustStore::~TrustStore() {
  for (X509* cert : extra_) X509_free(cert);
  X509_STORE_free(store_);
}

void TrustStore::applyTo(CURL* easy) {
  // libcurl reads no CA file or folder itself: the shared store replaces its own.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &TrustStore::useInContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
}

CURLcode TrustStore::useInContext(CURL*, void* sslContext, void* self) {
  auto* trust = static_cast<TrustStore*>(self);
  if (trust->ready()) return CURLE_SSL_CACERT_BADFILE;
  // SSL_CTX_set_cert_store takes over one reference, so each context needs its own; otherwise the
  // first context freed would take the store from the rest.
  if (!X509_STORE_up_ref(trust->store_)) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), trust->store_);
  return CURLE_OK;
}

void TrustStore::readExtraBundle(const std::string& path) {
  auto pem = files::readFile(path, 16 << 20);
  if (!pem) {
    extraError_ = wrapf(pem.error(), "load CA bundle");
    return;
  }
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) extra_.push_back(cert);
  BIO_free(bio);
  // The loop ends on a PEM error, normally the end of the input, which would otherwise stay in
  // this thread's OpenSSL error queue.
  ERR_clear_error();
  if (extra_.empty()) extraError_ = errorf("load CA bundle {}: no PEM certificates", path);
}

void TrustStore::load() {
  BuiltInLocations builtIn = builtInLocations();
  std::string file = systemCaFile_.empty() ? builtIn.file : systemCaFile_;
  X509_STORE* store = X509_STORE_new();
  if (!store) {
    error_ = Error::make("tls: cannot create a certificate store", Category::Tls);
    return;
  }
  // The same failures and the same checks as libcurl's own loading.
  if (!file.empty() && !X509_STORE_load_file(store, file.c_str())) {
    error_ = Error::make(fmt::format("tls: error setting certificate file: {}", file), Category::Tls);
  } else if (!builtIn.folder.empty() && !X509_STORE_load_path(store, builtIn.folder.c_str())) {
    error_ = Error::make(fmt::format("tls: error setting certificate path: {}", builtIn.folder), Category::Tls);
  }
  for (X509* cert : extra_) X509_STORE_add_cert(store, cert);
  ERR_clear_error();  // a certificate the store holds already is not a failure
  // PARTIAL_CHAIN lets a chain end at a certificate in the store that is not self-signed.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  if (error_) {
    X509_STORE_free(store);
    return;
  }
  store_ = store;
}

}  // namespace quelta::http::detail
