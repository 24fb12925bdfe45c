#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/parallel.hpp"
#include "publish/steps.hpp"

namespace quelta::publish::detail {

namespace {

// Admits tasks in the order they ask, each once its cost fits beside those running; a task
// alone is always admitted, so one that needs more than the whole budget runs by itself.
class Admission {
 public:
  explicit Admission(int64_t budget) : budget_(budget) {}

  // Waits for the turn of the task that asked as number ticket; false when ctx ended first.
  bool enter(const Context& ctx, size_t ticket, int64_t cost) {
    std::unique_lock lock(mutex_);
    while (!(serving_ == ticket && (inUse_ == 0 || inUse_ + cost <= budget_))) {
      if (ctx.done()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    serving_++;
    inUse_ += cost;
    changed_.notify_all();
    return true;
  }

  void leave(int64_t cost) {
    std::lock_guard lock(mutex_);
    inUse_ -= cost;
    changed_.notify_all();
  }

 private:
  const int64_t budget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t serving_ = 0;
  int64_t inUse_ = 0;
};

}  // namespace

int64_t deltaMemory(int64_t oldSize, int64_t newSize) { return 9 * oldSize + 2 * newSize; }

int64_t defaultMemoryBudget() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return int64_t{1} << 30;
  return static_cast<int64_t>(info.totalram) * info.mem_unit / 4;
}

Error runWithinBudget(const Context& ctx, const std::vector<int64_t>& costs, int64_t budget, int limit,
                      const Task& task) {
  Admission admission(budget);
  // runTasks starts tasks in index order, so asking in index order keeps admission in it too.
  std::mutex ticketMutex;
  size_t nextTicket = 0;
  std::vector<size_t> tickets(costs.size());
  return runTasks(ctx, costs.size(), limit, [&](const Context& batch, size_t i) -> Error {
    size_t ticket;
    {
      std::lock_guard lock(ticketMutex);
      ticket = nextTicket++;
    }
    if (!admission.enter(batch, ticket, costs[i])) return batch.err();
    Error err = task(batch, i);
    admission.leave(costs[i]);
    return err;
  });
}

}  // namespace quelta::publish::detail
