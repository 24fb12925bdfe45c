#include "core/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace quelta {

namespace {

// What the workers of one runTasks call share.
class Batch {
 public:
  Batch(const Context& parent, size_t count, const Task& task) : count_(count), task_(task) {
    std::tie(ctx_, cancel_) = withCancel(parent);
  }
  ~Batch() { cancel_(); }

  Error run(int limit) {
    size_t workers = std::min(count_, static_cast<size_t>(std::max(limit, 1)));
    {
      std::vector<std::jthread> threads;
      threads.reserve(workers);
      for (size_t i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
    }
    std::lock_guard lock(mu_);
    if (!firstErr_ && ctx_.done()) return ctx_.err();
    return firstErr_;
  }

 private:
  // Each worker takes the next index until the list ends, an error is recorded or the
  // context ends.
  void work() {
    while (auto index = nextIndex()) {
      if (ctx_.done()) return record(ctx_.err());
      if (auto err = task_(ctx_, *index)) return record(std::move(err));
    }
  }

  std::optional<size_t> nextIndex() {
    {
      std::lock_guard lock(mu_);
      if (firstErr_ || next_ >= count_) return std::nullopt;
      if (!ctx_.done()) return next_++;
    }
    record(ctx_.err());
    return std::nullopt;
  }

  // The cancel runs outside the lock: it calls the context's callbacks.
  void record(Error err) {
    {
      std::lock_guard lock(mu_);
      if (firstErr_) return;
      firstErr_ = std::move(err);
    }
    cancel_();
  }

  size_t count_;
  const Task& task_;
  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;
  Error firstErr_;
  size_t next_ = 0;
};

}  // namespace

Error runTasks(const Context& parent, size_t count, int limit, const Task& task) {
  Batch batch(parent, count, task);
  return batch.run(limit);
}

int usableProcessors() {
#ifdef _WIN32
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
#endif
}

}  // namespace quelta
