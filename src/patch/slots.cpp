#include "patch/slots.hpp"

#include <algorithm>
#include <chrono>

namespace quelta::patch {

Error DownloadSlots::acquire(const Context& ctx) {
  std::unique_lock lock(mu_);
  // The context has no way to wake this wait, so it is looked at every few milliseconds;
  // slots come free within a range transfer.
  while (used_ >= limit_) {
    if (Error err = ctx.err()) return err;
    freed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  ++used_;
  return {};
}

int DownloadSlots::tryAcquire(int n) {
  std::lock_guard lock(mu_);
  int took = std::clamp(limit_ - used_, 0, n);
  used_ += took;
  return took;
}

void DownloadSlots::release(int n) {
  {
    std::lock_guard lock(mu_);
    used_ -= n;
  }
  freed_.notify_all();
}

}  // namespace quelta::patch
