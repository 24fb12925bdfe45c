/*
 * Checks how runTasks spreads indexed tasks, limits how many run at once and picks its result.
 * Task bodies count into atomics, as several may run at the same time, and the counts are read
 * after runTasks has returned. Cancellation is tried from a failing task and from the parent
 * context, before and during the run.
 */
#include "core/parallel.hpp"

#include <atomic>
#include <barrier>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "support/matchers.hpp"

namespace quelta {
namespace {

using namespace std::chrono_literals;
using testing::ErrorIs;

TEST(RunTasks, RunsEveryTaskWithUpToLimitAtOnce) {
  constexpr int limit = 3;
  std::atomic<int> running{0}, most{0}, ran{0};
  // Each round of three passes the barrier only when all three run at the same time.
  std::barrier round(limit);
  // The task count must be a multiple of the limit: a tenth task would wait at the barrier
  // forever.
  Error err = runTasks(background(), 9, limit, [&](const Context&, size_t) {
    int now = ++running;
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // another task has recorded a value at least as high.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    round.arrive_and_wait();
    --running;
    ++ran;
    return Error();
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(ran, 9);
  EXPECT_EQ(most, limit);
}

TEST(RunTasks, StartsTasksInListOrder) {
  // The vector has no lock and relies on the tasks running one at a time.
  std::vector<size_t> order;
  for (int limit : {0, 1}) {  // below 1 counts as 1
    order.clear();
    EXPECT_FALSE(runTasks(background(), 5, limit, [&](const Context&, size_t i) {
      order.push_back(i);
      return Error();
    }));
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
  }
}

TEST(RunTasks, FirstErrorCancelsTheOthersAndIsTheResult) {
  const Error boom = Error::make("boom");
  std::atomic<int> started{0};
  std::atomic<int> sawCancel{0};
  Error err = runTasks(background(), 20, 3, [&](const Context& ctx, size_t i) {
    ++started;
    if (i == 2) return boom;
    // The first two wait for the failure of the third; the wait ends only by the cancel.
    if (ctx.waitFor(1h)) ++sawCancel;
    return ctx.err();
  });
  // The two waiting tasks return ctx.err() afterwards, which must not replace the first error.
  EXPECT_TRUE(err.sameAs(boom)) << err.text();
  EXPECT_EQ(sawCancel, 2);
  EXPECT_EQ(started, 3);
}

TEST(RunTasks, EndedParentRunsNothingAndIsTheResult) {
  auto [parent, cancel] = withCancel(background());
  cancel();
  std::atomic<int> ran{0};
  Error err = runTasks(parent, 4, 2, [&](const Context&, size_t) {
    ++ran;
    return Error();
  });
  EXPECT_THAT(err, ErrorIs(ErrCanceled));
  EXPECT_EQ(ran, 0);
}

TEST(RunTasks, ParentEndingMidwayStopsTheRest) {
  auto [parent, cancel] = withCancel(background());
  std::atomic<int> ran{0};
  Error err = runTasks(parent, 10, 1, [&](const Context&, size_t i) {
    ++ran;
    if (i == 3) cancel();
    return Error();
  });
  EXPECT_THAT(err, ErrorIs(ErrCanceled));
  // Tasks 0 to 3 ran. Task 3 itself returned no error, so the result comes from the ended parent.
  EXPECT_EQ(ran, 4);
}

TEST(RunTasks, EmptyListSucceeds) {
  // The task would fail if it were called, so success also shows that it was not.
  EXPECT_FALSE(runTasks(background(), 0, 4, [](const Context&, size_t) { return Error::make("never"); }));
}

}  // namespace
}  // namespace quelta
