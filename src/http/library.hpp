// The HTTP library the client is built on, for the diagnostics a player hands on.
#pragma once

#include <string>

namespace quelta::http {

// "libcurl 7.88.1 (OpenSSL/3.0.11)": the version of the library loaded and its TLS backend.
std::string LibraryVersion();

}  // namespace quelta::http
