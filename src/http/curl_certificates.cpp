// What the certificate store does alike on every system; linux/ and win32/ load it.
#include "http/curl_certificates.hpp"

namespace quelta::http::detail {

TrustStore::TrustStore(std::string systemCaFile, std::string extraBundle) : systemCaFile_(std::move(systemCaFile)) {
  if (!extraBundle.empty()) readExtraBundle(extraBundle);
}

Error TrustStore::ready() {
  if (extraError_) return extraError_;
  // Concurrent first callers wait here until load() has ended, which is why error_ and store_ can
  // then be read without a lock.
  std::call_once(loaded_, [this] { load(); });
  return error_;
}

}  // namespace quelta::http::detail
