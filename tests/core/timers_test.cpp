/*
 * Tests a StallTimer against real sleeps, and a ReadAheadReader for complete, ordered data
 * followed by the source's own ending. The timer callback counts into an atomic because it may run
 * on another thread. The timers live in inner scopes, so each is destroyed before the count is
 * checked for the last time.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/io.hpp"
#include "core/read_ahead.hpp"
#include "core/stall_timer.hpp"

namespace quelta {
namespace {

using namespace std::chrono_literals;

TEST(StallTimer, FiresOnceWhenNotRearmedAndNeverWhileRearmed) {
  std::atomic<int> fired = 0;
  {
    StallTimer timer(100ms, [&] { ++fired; });
    // The six sleeps add up to 240 ms, more than twice the period, so only rearming can keep the
    // count at zero.
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(40ms);
      timer.rearm();
    }
    EXPECT_EQ(fired, 0);
    // Three periods pass without a rearm, yet the count may rise by just one.
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(fired, 1);
  {
    StallTimer stopped(50ms, [&] { ++fired; });
  }
  EXPECT_EQ(fired, 1) << "a stopped timer does not fire";
}

// Gives its data in small pieces, then fails.
class FailingAfter : public Reader {
 public:
  explicit FailingAfter(std::string data) : data_(std::move(data)) {}
  Result<size_t> read(std::span<char> buf) override {
    if (pos_ >= data_.size()) return Unexpected(Error::make("broken pipe"));
    size_t n = std::min<size_t>({buf.size(), 7, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

TEST(ReadAhead, PassesEverythingInOrderThenTheSourceError) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + i % 26);
  FailingAfter source(data);
  ReadAheadReader ahead(source, 1000, 3);
  std::string got;
  char buf[333];
  Result<size_t> n = 0;
  while ((n = ahead.read(buf)) && *n > 0) got.append(buf, *n);
  // The loop also stops on a read of 0 bytes; here it must have stopped on the error.
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "broken pipe");
  EXPECT_EQ(got, data);
}

TEST(ReadAhead, EndsCleanlyAtTheEndOfTheSource) {
  std::string data(5000, 'x');
  StringReader source(data);
  ReadAheadReader ahead(source, 64, 2);
  auto all = readAll(ahead);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, data);
}

}  // namespace
}  // namespace quelta
