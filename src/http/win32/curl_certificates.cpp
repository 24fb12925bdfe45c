// The certificates a transport trusts on Windows. Schannel verifies against Windows' own store
// unless a CA blob is given, and then against that blob alone; so an extra bundle goes in a
// blob together with the certificates of Windows' root store (or of the file standing for it).
#include "http/curl_certificates.hpp"

#include <windows.h>
#include <wincrypt.h>

#include "core/files.hpp"

namespace quelta::http::detail {

namespace {

constexpr std::string_view BeginCertificate = "-----BEGIN CERTIFICATE-----";

// The certificates of the current user's and the machine's root store, as PEM.
Result<std::string> windowsRoots() {
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return Unexpected(Error::make("tls: cannot open the Windows certificate store", Category::Tls));
  std::string pem;
  for (PCCERT_CONTEXT cert = nullptr; (cert = ::CertEnumCertificatesInStore(store, cert));) {
    DWORD size = 0;
    if (!::CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr, &size)) {
      continue;
    }
    std::string text(size, '\0');
    if (!::CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, text.data(),
                                &size)) {
      continue;
    }
    text.resize(size);
    pem += text;
  }
  ::CertCloseStore(store, 0);
  return pem;
}

}  // namespace

TrustStore::~TrustStore() = default;

void TrustStore::applyTo(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  // After ready(): the blob is complete before any transfer reads it.
  if (ready() || blob_.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    return;
  }
  curl_blob blob{blob_.data(), blob_.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

void TrustStore::readExtraBundle(const std::string& path) {
  auto pem = files::readFile(path, 16 << 20);
  if (!pem) {
    extraError_ = wrapf(pem.error(), "load CA bundle");
    return;
  }
  if (pem->find(BeginCertificate) == std::string::npos) {
    extraError_ = errorf("load CA bundle {}: no PEM certificates", path);
    return;
  }
  extraPem_ = std::move(*pem);
}

void TrustStore::load() {
  if (systemCaFile_.empty() && extraPem_.empty()) return;  // Windows' store, as Schannel reads it
  Result<std::string> system = systemCaFile_.empty() ? windowsRoots() : files::readFile(systemCaFile_, 16 << 20);
  if (!system) {
    error_ = systemCaFile_.empty()
                 ? system.error()
                 : Error::make(fmt::format("tls: error setting certificate file: {}", systemCaFile_), Category::Tls);
    return;
  }
  blob_ = *system + "\n" + extraPem_;
}

}  // namespace quelta::http::detail
