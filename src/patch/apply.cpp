#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "patch/install.hpp"
#include "patch/patch.hpp"

namespace quelta::patch {

namespace {

// State shared by the install tasks of one Apply call.
class Batch {
 public:
  Batch(const Context& parent, const std::vector<manifest::Entry>& entries,
        const std::string& folder, const Options& options, const http::Client& client)
      : entries_(entries),
        folder_(folder),
        options_(options),
        fetch_{client, options.StallTimeout, options.LowSpeed, options.FreeSpaceReserve} {
    std::tie(ctx_, cancel_) = withCancel(parent);
  }
  ~Batch() { cancel_(); }

  Error run() {
    size_t workers =
        std::min(entries_.size(), static_cast<size_t>(std::max(options_.Concurrency, 1)));
    {
      std::vector<std::jthread> tasks;
      for (size_t i = 0; i < workers; ++i) tasks.emplace_back([this] { work(); });
    }
    std::lock_guard lock(mu_);
    if (!firstErr_ && ctx_.done()) return ctx_.err();
    return firstErr_;
  }

 private:
  // Each worker takes the next entry in list order until the list ends, an error is
  // recorded or the context ends, so at most Concurrency installs run at once.
  void work() {
    while (auto index = nextIndex()) install(entries_[*index]);
  }

  std::optional<size_t> nextIndex() {
    {
      std::lock_guard lock(mu_);
      if (firstErr_ || next_ >= entries_.size()) return std::nullopt;
      if (!ctx_.done()) return next_++;
    }
    record(ctx_.err());
    return std::nullopt;
  }

  void install(const manifest::Entry& entry) {
    if (ctx_.done()) return record(ctx_.err());
    if (auto err = installOne(ctx_, fetch_, folder_, entry))
      return record(wrapf(err, "patch {}", entry.Path));
    int64_t done = ++succeeded_;
    if (options_.Progress) options_.Progress(done, static_cast<int64_t>(entries_.size()), entry);
  }

  // The first error is kept and cancels the shared context, so running installs abort and
  // no more start; later errors are dropped. The cancel runs outside the lock.
  void record(Error err) {
    {
      std::lock_guard lock(mu_);
      if (firstErr_) return;
      firstErr_ = std::move(err);
    }
    cancel_();
  }

  const std::vector<manifest::Entry>& entries_;
  const std::string& folder_;
  const Options& options_;
  Fetcher fetch_;
  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;
  Error firstErr_;
  size_t next_ = 0;
  std::atomic<int64_t> succeeded_{0};
};

}  // namespace

Error Apply(const Context& ctx, const std::vector<manifest::Entry>& entries,
            const std::string& folder, const Options& options) {
  std::shared_ptr<http::Client> client =
      options.Client ? options.Client : http::newDownloadClient();
  Batch batch(ctx, entries, folder, options, *client);
  return batch.run();
}

}  // namespace quelta::patch
