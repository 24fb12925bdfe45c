// The downloads of one batch, counted together: each install holds one, and a file rebuilt
// from its chunks may fetch several ranges at once with the downloads no install is using,
// so a batch never has more than its limit running.
#pragma once

#include <condition_variable>
#include <mutex>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta::patch {

class DownloadSlots {
 public:
  explicit DownloadSlots(int limit) : limit_(limit < 1 ? 1 : limit) {}
  // Takes one, waiting while all are in use; the context's error when it ends first.
  Error acquire(const Context& ctx);
  // Takes up to n more without waiting; how many it took.
  int tryAcquire(int n);
  void release(int n = 1);

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int limit_;
  int used_ = 0;
};

}  // namespace quelta::patch
