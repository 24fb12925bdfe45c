/*
 * Checks the registry of running game clients, in which an account is first reserved, then started
 * with a function that waits for its exit, and listed until that function returns. FakeExit lets a
 * test choose the moment of the exit, and Events turns the registry's callbacks into strings in
 * the order they came. A start gives one event, "change", and an exit gives two, "exit ..." and
 * "change"; the numbers passed to waitFor are sums of these. The Play tests go through App and a
 * game folder instead.
 */
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using quelta::testing::TempDir;
using ::testing::ElementsAre;

// A client process stand-in whose exit the test decides.
class FakeExit {
 public:
  // May be called once for each FakeExit, since a promise hands out its future a single time. The
  // future is shared so that the returned function can be copied.
  WaitFunc wait() {
    return [future = promise_.get_future().share()] { return future.get(); };
  }
  void exit(Error err = {}) { promise_.set_value(std::move(err)); }

 private:
  std::promise<Error> promise_;
};

// Records the registry's callbacks in the order they come, and lets the test wait for them.
class Events {
 public:
  // The callbacks hold this object's address, so it must outlive the last one. Tests therefore
  // wait for the final event of their clients before they return.
  explicit Events(Clients& c) {
    c.OnChange = [this] { add("change"); };
    c.OnExit = [this, &c](const RunningClient& client, const Error& err) {
      std::string listed;
      // Listing from inside the callback records who is still registered at that moment. It would
      // hang if the registry called OnExit while holding a lock that List needs.
      for (const auto& r : c.List()) listed += " " + r.Account;
      add("exit " + client.Account + " (" + err.text() + ") listed:" + listed);
    };
  }
  void add(std::string e) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(e));
    cv_.notify_all();
  }
  // n counts from the start of the recording, not from the previous call, and the result holds
  // everything seen so far. There is no time limit.
  std::vector<std::string> waitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

std::vector<std::string> accounts(const std::vector<RunningClient>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.Account);
  return out;
}

TEST(Clients, TheSameAccountWhateverItsCaseAndBlanksIsRefused) {
  auto c = Clients::create();
  auto slot = c->Reserve(" Alice ", true);
  ASSERT_TRUE(slot.has_value());
  // The name is kept trimmed but in its own case; only the comparison key is folded to lower case.
  EXPECT_EQ((*slot)->Account(), "Alice");
  EXPECT_THAT(c->Reserve("alice", true).error(), ErrorIs(ErrAlreadyPlaying));

  FakeExit alice;
  RunningClient started = (*slot)->Start(7, 1234, alice.wait(), nullptr);
  EXPECT_EQ(started.Account, "Alice");
  EXPECT_EQ(started.AuthID, 7);
  EXPECT_EQ(started.PID, 1234);
  // Also while it plays, and also with a single client allowed.
  EXPECT_THAT(c->Reserve("ALICE", true).error(), ErrorIs(ErrAlreadyPlaying));
  EXPECT_THAT(c->Reserve("ALICE", false).error(), ErrorIs(ErrAlreadyPlaying));
  EXPECT_EQ(accountKey("  MiXed Case\t"), "mixed case");
  alice.exit();
}

TEST(Clients, ASingleClientRefusesOtherAccountsWhileOneIsReservedOrRunning) {
  auto c = Clients::create();
  auto ann = c->Reserve("ann", false);
  ASSERT_TRUE(ann.has_value());
  EXPECT_THAT(c->Reserve("bob", false).error(), ErrorIs(ErrClientRunning));
  EXPECT_EQ(c->Reserve("bob", false).error().text(),
            "a game client is already running - close it first, or allow multiple game clients in Settings");
  (*ann)->Release();
  auto bob = c->Reserve("bob", false);
  ASSERT_TRUE(bob.has_value());

  Events events(*c);
  FakeExit bobExit;
  (*bob)->Start(1, 100, bobExit.wait(), nullptr);
  EXPECT_THAT(c->Reserve("ann", false).error(), ErrorIs(ErrClientRunning));
  // With multiple clients allowed another account may start beside it.
  EXPECT_TRUE(c->Reserve("ann", true).has_value());
  bobExit.exit();
  events.waitFor(3);
}

TEST(Clients, ListsInStartOrderAndCountsOnlyRunningClients) {
  auto c = Clients::create();
  Events events(*c);
  FakeExit first, second, third;
  for (const char* name : {"zed", "amy"}) {
    auto slot = c->Reserve(name, true);
    ASSERT_TRUE(slot.has_value());
    (*slot)->Start(1, 1, std::string(name) == "zed" ? first.wait() : second.wait(), nullptr);
  }
  // A reservation that is not started makes the registry busy but is neither listed nor counted.
  auto pending = c->Reserve("kim", true);
  ASSERT_TRUE(pending.has_value());
  EXPECT_THAT(accounts(c->List()), ElementsAre("zed", "amy"));
  EXPECT_EQ(c->Count(), 2u);
  EXPECT_TRUE(c->Busy());

  first.exit();
  second.exit();
  // Two starts with one event each, and two exits with two each.
  events.waitFor(2 + 4);
  EXPECT_EQ(c->Count(), 0u);
  EXPECT_TRUE(c->Busy()) << "the reservation still counts";

  // The third start of the run gets ID 3, though the first two have gone.
  RunningClient kim = (*pending)->Start(1, 1, third.wait(), nullptr);
  EXPECT_EQ(kim.ID, 3);
  // Release after Start, and twice, changes nothing.
  (*pending)->Release();
  (*pending)->Release();
  EXPECT_THAT(c->Reserve("kim", true).error(), ErrorIs(ErrAlreadyPlaying));
  EXPECT_EQ(c->Count(), 1u);
  third.exit(Error::make("exit status 1"));
  events.waitFor(2 + 4 + 1 + 2);
  EXPECT_FALSE(c->Busy());
}

// A slot must remember that it was released. If Release went by the account name alone, the old
// slot would free the new reservation.
TEST(Clients, ReleasingTwiceGivesBackOnlyItsOwnReservation) {
  auto c = Clients::create();
  auto first = c->Reserve("ann", true);
  ASSERT_TRUE(first.has_value());
  (*first)->Release();
  auto second = c->Reserve("ann", true);
  ASSERT_TRUE(second.has_value());
  (*first)->Release();  // done already: the new reservation stays
  EXPECT_THAT(c->Reserve("ann", true).error(), ErrorIs(ErrAlreadyPlaying));
  EXPECT_TRUE(c->Busy());
}

TEST(Clients, ReportsTheExitAfterTheHeartbeatStoppedAndTheClientLeftTheList) {
  auto c = Clients::create();
  Events events(*c);
  FakeExit ann;
  std::promise<void> beating;
  auto slot = c->Reserve("ann", true);
  ASSERT_TRUE(slot.has_value());
  (*slot)->Start(1, 1, ann.wait(), [&](const Context& ctx) {
    beating.set_value();
    // The long wait is cut short when the context ends, so the heartbeat returns only because it
    // was stopped.
    while (!ctx.waitFor(std::chrono::hours(1))) {
    }
    events.add("heartbeat stopped");
  });
  // Makes sure the heartbeat is running before the client exits; otherwise the order below would
  // prove nothing.
  beating.get_future().wait();
  ann.exit(Error::make("exit status 3"));
  // Nothing after "listed:" shows that the client had left the list before its exit was reported.
  EXPECT_THAT(events.waitFor(4),
              ElementsAre("change", "heartbeat stopped", "exit ann (exit status 3) listed:", "change"));
}

TEST(Play, AFailedLaunchGivesTheSlotBackAndRegistersNothing) {
  TempDir game;  // no client in it
  config::Config cfg;
  cfg.GameDir = game.path();
  auto a = New(nullptr, cfg);
  int changes = 0;
  a->Clients->OnChange = [&] { ++changes; };
  auto slot = a->Clients->Reserve("ann", false);
  ASSERT_TRUE(slot.has_value());

  auto played = a->Play(*slot, "tok", 1, "");
  ASSERT_FALSE(played.has_value());
  EXPECT_THAT(played.error(), ErrorText("game client not found: stat " + game.file("Client.exe") +
                                        ": no such file or directory"));
  // The caller never calls Release here: Play itself has to give the slot back when the launch
  // fails.
  EXPECT_FALSE(a->Clients->Busy());
  EXPECT_TRUE(a->Clients->List().empty());
  EXPECT_EQ(changes, 0);
}

TEST(Play, RegistersTheStartedClientAndReportsItsExit) {
  TempDir game;
  // The script ends at once with status 4, so the exit reported below comes from a real process.
  game.write("Client.exe", "#!/bin/sh\nexit 4\n");
  config::Config cfg;
  cfg.GameDir = game.path();
  auto a = New(nullptr, cfg);
  Events events(*a->Clients);
  auto slot = a->Clients->Reserve("ann", false);
  ASSERT_TRUE(slot.has_value());

  auto played = a->Play(*slot, "tok", 9, "");
  ASSERT_TRUE(played.has_value()) << played.error().text();
  EXPECT_EQ(played->ID, 1);
  EXPECT_EQ(played->AuthID, 9);
  EXPECT_GT(played->PID, 0);
  EXPECT_THAT(events.waitFor(3), ElementsAre("change", "exit ann (exit status 4) listed:", "change"));
}

}  // namespace
}  // namespace quelta::app
