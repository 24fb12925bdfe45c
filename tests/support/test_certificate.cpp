/*
 * Makes a P-256 key pair for an authority and another for a server, signs the server's certificate
 * with the authority's key and writes the PEM files. Both certificates come from makeCertificate:
 * without an issuer it signs with the certificate's own key and marks it as a CA, with one it
 * makes a server certificate. The authority has to come first, as the second certificate takes its
 * issuer name and key identifier from it. The authority's private key is not written out.
 */
#include "support/test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace quelta::testing {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "test certificate: %s failed\n", what);
  std::abort();
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // X509_add_ext stores a copy, so ext is still ours to free.
  if (!ext || !X509_add_ext(cert, ext, -1)) fail("adding a certificate extension");
  X509_EXTENSION_free(ext);
}

// A certificate for key named cn; self-signed when issuer is null.
X509* makeCertificate(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey) {
  X509* cert = X509_new();
  // Versions count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  // "hash" digests the public key, so the key has to be set by now.
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (!issuer) {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Copies the issuer's subject key identifier, which the CA was given when it was made.
    addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  }
  // Comes last, because the signature covers the fields and extensions set above.
  if (!X509_sign(cert, issuer ? issuerKey : key, EVP_sha256())) fail("signing a certificate");
  return cert;
}

// Callers give either cert or key and null for the other.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) fail("writing a PEM file");
  bool ok = cert ? PEM_write_X509(f, cert) : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  if (!ok) fail("writing a PEM file");
}

}  // namespace

TestCertificate makeTestCertificate(const std::string& dir) {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  EVP_PKEY* serverKey = EVP_EC_gen("P-256");
  if (!caKey || !serverKey) fail("making a key");
  X509* ca = makeCertificate(caKey, "Quelta Test CA", 1, nullptr, nullptr);
  X509* server = makeCertificate(serverKey, "127.0.0.1", 2, ca, caKey);

  TestCertificate out{dir + "/ca.pem", dir + "/cert.pem", dir + "/key.pem"};
  writePem(out.caFile, ca, nullptr);
  writePem(out.certFile, server, nullptr);
  writePem(out.keyFile, nullptr, serverKey);

  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(serverKey);
  EVP_PKEY_free(caKey);
  return out;
}

}  // namespace quelta::testing
