/*
 * Builds one line of text from libcurl's run-time version data, leaving out the bracketed part
 * without a TLS backend.
 */
#include "http/library.hpp"

#include <curl/curl.h>

namespace quelta::http {

std::string LibraryVersion() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string out = "libcurl ";
  out += info->version != nullptr ? info->version : "unknown";
  if (info->ssl_version != nullptr) (out += " (") += info->ssl_version, out += ")";
  return out;
}

}  // namespace quelta::http
