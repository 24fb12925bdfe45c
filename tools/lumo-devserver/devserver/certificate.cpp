/*
 * Produces the certificate and private key the HTTPS listener presents, either by generating a
 * fresh pair or by parsing two PEM files. Both routes fill the same Identity and return at the
 * first OpenSSL failure, whose queued error becomes the message. Generation has a fixed order:
 * key, public key and names go into the certificate first, then the extensions computed from them,
 * and the signature last because it covers everything before it.
 */
#include "devserver/certificate.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "core/files.hpp"

namespace quelta::devserver {

namespace {

// Takes the oldest queued OpenSSL error for the message, then empties the queue so that a later
// failure does not report a leftover of this one. With an empty queue the text stays "unknown
// error".
Error sslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return errorf("{}: {}", what, text);
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

Result<std::string> toPem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return Unexpected(sslError("write certificate"));
  char* data = nullptr;
  // The data pointer refers to memory the BIO owns and has no terminating zero, so the text is
  // copied by length before the BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here: "hash" reads its public key, and
  // "keyid:always" reads the subject key identifier, which must therefore be added first.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed whether or not adding it worked.
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

Result<Identity> makeSelfSigned() {
  Identity id;
  id.key.reset(EVP_EC_gen("P-256"));
  if (!id.key) return Unexpected(sslError("make key"));

  id.cert.reset(X509_new());
  X509* cert = id.cert.get();
  if (!cert) return Unexpected(sslError("make certificate"));
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return Unexpected(sslError("make serial"));
  // A clear top bit keeps the serial within 16 bytes, as DER would otherwise put a zero byte in
  // front to keep it positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Starting an hour in the past tolerates a client whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, id.key.get());

  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lumo Quelta devserver"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);

  if (!addExtension(cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(cert, NID_subject_key_identifier, "hash") ||
      !addExtension(cert, NID_authority_key_identifier, "keyid:always") ||
      !addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"))
    return Unexpected(sslError("certificate extensions"));
  if (X509_sign(cert, id.key.get(), EVP_sha256()) == 0) return Unexpected(sslError("sign certificate"));

  auto pem = toPem(cert);
  if (!pem) return Unexpected(pem.error());
  id.certPem = std::move(*pem);
  return id;
}

Result<Identity> loadIdentity(const std::string& certFile, const std::string& keyFile) {
  auto certText = files::readFile(certFile, 1 << 20);
  if (!certText) return Unexpected(certText.error());
  auto keyText = files::readFile(keyFile, 1 << 20);
  if (!keyText) return Unexpected(keyText.error());

  Identity id;
  // The BIO reads straight from the string without copying it, so certText must stay untouched
  // until parsing is done.
  std::unique_ptr<BIO, BioFree> certBio(BIO_new_mem_buf(certText->data(), static_cast<int>(certText->size())));
  id.cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!id.cert) return Unexpected(sslError("read " + certFile));
  std::unique_ptr<BIO, BioFree> keyBio(BIO_new_mem_buf(keyText->data(), static_cast<int>(keyText->size())));
  id.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!id.key) return Unexpected(sslError("read " + keyFile));
  if (X509_check_private_key(id.cert.get(), id.key.get()) != 1)
    return Unexpected(errorf("{} does not belong to {}", keyFile, certFile));
  // certPem keeps the file's whole text, while cert holds just the first certificate in it.
  id.certPem = std::move(*certText);
  return id;
}

}  // namespace quelta::devserver
