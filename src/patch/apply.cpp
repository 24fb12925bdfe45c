/*
 * Installs the entries under a folder through runTasks, with one client, one set of download slots
 * and one success counter shared by the tasks.
 */
#include <atomic>

#include "core/parallel.hpp"
#include "patch/install.hpp"
#include "patch/patch.hpp"

namespace quelta::patch {

Error Apply(const Context& ctx, const std::vector<manifest::Entry>& entries,
            const std::string& folder, const Options& options) {
  std::shared_ptr<http::Client> client =
      options.Client ? options.Client : http::newDownloadClient();
  DownloadSlots slots(options.Concurrency);
  Fetcher fetch{*client, options.StallTimeout, options.LowSpeed, options.FreeSpaceReserve, options.Note, &slots};
  std::atomic<int64_t> succeeded = 0;
  const auto total = static_cast<int64_t>(entries.size());
  return runTasks(ctx, entries.size(), options.Concurrency, [&](const Context& batch, size_t index) -> Error {
    const manifest::Entry& entry = entries[index];
    // Ranges of a file rebuilt from chunks may hold the download this install would use.
    if (Error err = slots.acquire(batch)) return err;
    Error err = installOne(batch, fetch, folder, entry);
    // Given back before the error is looked at, so a failed install does not keep its slot.
    slots.release();
    if (err) return wrapf(err, "patch {}", entry.Path);
    // Counts successes, not positions in entries; tasks that overlap may report their counts out
    // of order.
    int64_t done = ++succeeded;
    if (options.Progress) options.Progress(done, total, entry);
    return {};
  });
}

}  // namespace quelta::patch
