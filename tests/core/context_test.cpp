/*
 * These tests pin how contexts end: by cancel, by cause or by deadline, always from parent to
 * child and not the other way. A waiter learns of the end through waitFor, sleep or a callback
 * registered with onDone. The last tests cover the lifetime of such a registration, which decides
 * when state captured by the callback may be freed.
 */
#include "core/context.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/matchers.hpp"

namespace quelta {
namespace {

using namespace std::chrono_literals;
using testing::ErrorIs;

TEST(Context, BackgroundNeverEnds) {
  Context ctx = background();
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.err());
  EXPECT_FALSE(ctx.deadline());
  // waitFor tells whether the context ended, so running out of time gives false.
  EXPECT_FALSE(ctx.waitFor(1ms));
}

TEST(Context, CancelEndsChildrenButNotParent) {
  auto [parent, cancelParent] = withCancel(background());
  auto [child, cancelChild] = withCancel(parent);
  cancelChild();
  EXPECT_THAT(child.err(), ErrorIs(ErrCanceled));
  EXPECT_FALSE(parent.done());

  auto [second, cancelSecond] = withCancel(parent);
  cancelParent();
  EXPECT_TRUE(second.done());
  EXPECT_THAT(second.err(), ErrorIs(ErrCanceled));
}

TEST(Context, CancelWithCauseKeepsErrAsCanceled) {
  const Error boom = Error::make("boom");
  auto [ctx, cancel] = withCancelCause(background());
  auto [child, cancelChild] = withCancel(ctx);
  // The first cause sticks and reaches the child, while err() stays ErrCanceled, so code that
  // checks for cancellation needn't know the causes.
  cancel(boom);
  cancel(Error::make("later causes are ignored"));
  EXPECT_THAT(ctx.err(), ErrorIs(ErrCanceled));
  EXPECT_THAT(ctx.cause(), ErrorIs(boom));
  EXPECT_THAT(child.cause(), ErrorIs(boom));
}

TEST(Context, DeadlinePassesAndChildInheritsTheEarlierDeadline) {
  auto [ctx, cancel] = withTimeout(background(), 30ms);
  // The child asks for an hour but gets its parent's 30 ms, since a child can't outlive its
  // parent.
  auto [child, cancelChild] = withTimeout(ctx, 1h);
  ASSERT_TRUE(child.deadline());
  EXPECT_EQ(*child.deadline(), *ctx.deadline());
  EXPECT_TRUE(child.waitFor(5s));
  EXPECT_THAT(child.err(), ErrorIs(ErrDeadlineExceeded));
  EXPECT_THAT(ctx.err(), ErrorIs(ErrDeadlineExceeded));
}

TEST(Context, SleepEndsEarlyOnCancel) {
  auto [ctx, cancel] = withCancel(background());
  // The thread is declared after ctx and cancel, so it is joined before the objects it refers to
  // are destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto start = Clock::now();
  EXPECT_THAT(sleep(ctx, 10s), ErrorIs(ErrCanceled));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(sleep(background(), 1ms));
}

TEST(Context, OnDoneRunsOnceAndAtOnceWhenAlreadyEnded) {
  auto [ctx, cancel] = withCancel(background());
  std::atomic<int> calls = 0;
  auto reg = ctx.onDone([&] { ++calls; });
  cancel();
  cancel();
  EXPECT_EQ(calls, 1);
  bool ranNow = false;
  // The context has already ended, so the callback runs inside onDone, before it returns.
  auto late = ctx.onDone([&] { ranNow = true; });
  EXPECT_TRUE(ranNow);
}

TEST(Context, ResetRegistrationIsNotCalled) {
  auto [ctx, cancel] = withCancel(background());
  bool called = false;
  {
    auto reg = ctx.onDone([&] { called = true; });
  }
  cancel();
  EXPECT_FALSE(called);
}

// A waiter that drops its registration as its own wait ends (the child exited as the context
// was cancelled) must not free what the callback is still using on the cancelling thread.
TEST(Context, DroppingARegistrationWaitsForItsCallbackRunningElsewhere) {
  auto [ctx, cancel] = withCancel(background());
  std::atomic<bool> entered = false, release = false, finished = false;
  auto reg = ctx.onDone([&] {
    entered = true;
    while (!release) std::this_thread::yield();
    // Keeps the callback busy while reset() is called on the main thread; a reset that didn't wait
    // would find finished still false.
    std::this_thread::sleep_for(20ms);
    finished = true;
  });
  std::thread canceller([&] { cancel(); });
  while (!entered) std::this_thread::yield();
  release = true;
  reg.reset();
  EXPECT_TRUE(finished) << "the registration went while its callback still ran";
  canceller.join();
}

TEST(Context, ACallbackMayDropItsOwnRegistration) {
  auto [ctx, cancel] = withCancel(background());
  // Declared before the callback so that the callback can reach it. Here reset() runs inside the
  // callback it would otherwise wait for, so it has to return at once or cancel() would hang.
  DoneRegistration reg;
  bool called = false;
  reg = ctx.onDone([&] {
    called = true;
    reg.reset();
  });
  cancel();
  EXPECT_TRUE(called);
}

}  // namespace
}  // namespace quelta
