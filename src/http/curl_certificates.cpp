#include "http/curl_certificates.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "core/files.hpp"

namespace quelta::http::detail {

ExtraCertificates::ExtraCertificates(std::string path) : path_(std::move(path)) { load(); }

ExtraCertificates::~ExtraCertificates() {
  for (X509* cert : certs_) X509_free(cert);
}

CURLcode ExtraCertificates::addToContext(CURL*, void* sslContext, void* self) {
  auto* extra = static_cast<ExtraCertificates*>(self);
  if (extra->error_) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (X509* cert : extra->certs_) X509_STORE_add_cert(store, cert);
  ERR_clear_error();  // a certificate the store holds already is not a failure
  return CURLE_OK;
}

void ExtraCertificates::load() {
  auto pem = files::readFile(path_, 16 << 20);
  if (!pem) {
    error_ = wrapf(pem.error(), "load CA bundle");
    return;
  }
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs_.push_back(cert);
  BIO_free(bio);
  ERR_clear_error();
  if (certs_.empty()) error_ = errorf("load CA bundle {}: no PEM certificates", path_);
}

}  // namespace quelta::http::detail
