// How the libcurl transport words its failures: a libcurl result becomes the error a Go
// client would give for the same failure, with its category taken from the CURLcode, and
// every failure of a request is prefixed with its operation and address. Pure functions of
// the facts the transfer gathered; libcurl's text is only ever quoted, never read.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quelta::http::detail {

inline constexpr long MaxRedirects = 10;

// What the transfer knew when libcurl gave up.
struct CurlFailure {
  CURLcode code = CURLE_OK;
  std::string detail;       // libcurl's error buffer, else curl_easy_strerror(code)
  int osErrno = 0;          // CURLINFO_OS_ERRNO
  std::string url;          // the address after redirects
  std::string redirectUrl;  // where a refused redirect pointed (CURLINFO_REDIRECT_URL)
  bool connected = false;   // the TCP connection was up (CURLINFO_CONNECT_TIME_T > 0)
  bool belowLowSpeed = false; // a low-speed limit was set and the connection was ready, so a
                              // timeout can only be that limit's
  std::string peer;         // "ip:port" of the peer, brackets around an IPv6 address
  bool headersDone = false; // the response headers had arrived
  Error extraCertificates;  // why the extra CA bundle is unusable, if it is
};

// The error for a failed transfer (without the request prefix; see requestFailure).
Error curlError(const CurlFailure& failure);

// "Get \"http://host/x\": " + reason, with a password in the address replaced.
Error requestFailure(std::string_view method, std::string_view url, Error reason);

}  // namespace quelta::http::detail
