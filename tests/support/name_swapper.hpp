// Swaps two names in one step (renameat2 with RENAME_EXCHANGE), over and over on a thread of
// its own, as someone racing the launcher's checks would, until it is destroyed.
//
//   NameSwapper swapper(dir.file("Client.exe"), dir.file("Other.exe"));
//   ... launch many times ...
//   EXPECT_GT(swapper.swaps(), 0u);
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace quelta::testing {

class NameSwapper {
 public:
  NameSwapper(std::string a, std::string b)
      : thread_([this, a = std::move(a), b = std::move(b)](std::stop_token stop) {
          while (!stop.stop_requested())
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
        }) {}
  // How many swaps succeeded so far.
  size_t swaps() const { return swaps_; }

 private:
  std::atomic<size_t> swaps_ = 0;
  std::jthread thread_;  // last: stopped and joined before swaps_ goes
};

}  // namespace quelta::testing
