// Reaches App's internal steps, so tests and benchmarks can drive one step on its own.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app/app.hpp"

namespace quelta::app {

// Each method forwards to the App method of the same name. The peer holds only a reference, so the
// App must outlive it, and whatever a step changes in the App stays changed for the next call.
class AppTestPeer {
 public:
  explicit AppTestPeer(App& app) : app_(app) {}

  std::optional<manifestCache> manifestCacheOf() const { return app_.manifestCacheOf(); }
  int64_t bootstrap(const Context& ctx, const manifest::Manifest& m, const Progress& progress) {
    return app_.bootstrap(ctx, m, progress);
  }
  Error downloadPartRetrying(const Context& ctx, const std::string& url, const std::string& digest, int64_t size,
                             std::atomic<int64_t>& counter, const std::string& path) {
    return app_.downloadPartRetrying(ctx, url, digest, size, counter, path);
  }
  Error downloadPart(const Context& ctx, const std::string& url, const std::string& digest, int64_t size,
                     PartCounter& counter, const std::string& path) {
    // Made anew for each call and dropped on return, so a caller can neither pass in nor read back
    // the resume state of an earlier attempt.
    patch::Resume resume;
    return app_.downloadPart(ctx, url, digest, size, counter, path, resume);
  }
  int64_t removeDisabledPacks(const manifest::Manifest& m, manifest::Cache& cache) {
    return app_.removeDisabledPacks(m, cache);
  }

 private:
  App& app_;
};

}  // namespace quelta::app
