// Debian's nginx serving a folder on 127.0.0.1 for tests, with a configuration of its own in a
// prefix folder of its own (never the system's configuration); stopped when destroyed.
//
//   if (!Nginx::available()) GTEST_SKIP() << Nginx::Program << " is not installed";
//   auto nginx = Nginx::start(www);      // www/launcher/manifest.json is then
//   (*nginx)->url() + "/launcher/manifest.json";
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quelta::testing {

class Nginx {
 public:
  static constexpr const char* Program = "/usr/sbin/nginx";
  static bool available();

  // Starts nginx with root as its document root on a free port and waits until it listens.
  // bytesPerSecond > 0 sends every answer at most this fast (nginx's limit_rate).
  static Result<std::unique_ptr<Nginx>> start(const std::string& root, int workers = 2, int64_t bytesPerSecond = 0);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string url() const;
  // The Range header of each request for path that nginx has finished (it logs a request
  // when its answer ends, also when the client went away), in that order; "" for one without.
  std::vector<std::string> ranges(std::string_view path) const;

 private:
  Nginx(std::string prefix, int port, pid_t pid)
      : prefix_(std::move(prefix)), port_(port), pid_(pid) {}
  std::string prefix_;
  int port_;
  pid_t pid_;
};

}  // namespace quelta::testing
