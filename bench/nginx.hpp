// The tests' private nginx, for benchmarks: serves a folder on 127.0.0.1 with a configuration
// of its own, and stops when destroyed. A benchmark that cannot start it ends at once.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "support/nginx.hpp"

namespace quelta::bench {

class Nginx {
 public:
  explicit Nginx(const std::string& root, int workers = 4) {
    auto started = testing::Nginx::start(root, workers);
    if (!started) {
      std::fprintf(stderr, "bench: nginx: %s\n", started.error().text().c_str());
      std::exit(1);
    }
    impl_ = std::move(*started);
  }

  int port() const { return impl_->port(); }
  // The address of a path under the served folder ("a/b.bin" or "/a/b.bin").
  std::string url(std::string_view path) const {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return impl_->url() + "/" + std::string(path);
  }

 private:
  std::unique_ptr<testing::Nginx> impl_;
};

}  // namespace quelta::bench
