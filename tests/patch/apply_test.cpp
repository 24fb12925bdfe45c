/*
 * Runs Apply against a loopback server and a temporary game folder, and checks what it installs,
 * what it reports and when it gives up. The tests put answers on the fixture's server, pass Apply
 * entries that point at them, then compare the returned Error, the game folder and the server's
 * request log. Handlers run outside the test's own thread, so what they change is kept in atomics,
 * under a mutex or in a gate. Tests of waiting and stopping also bound the elapsed time.
 */
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/context.hpp"
#include "patch_fixture.hpp"

namespace quelta::patch::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

class ApplyTest : public PatchTest {};

TEST_F(ApplyTest, InstallsEveryEntryAndReportsEachOnce) {
  std::vector<Entry> entries;
  for (int i = 0; i < 8; ++i) {
    // Each entry has its own seed and length (30000 to 30007 bytes), so a file written under
    // another entry's path fails its digest check. The paths spread over sub0 to sub2, folders
    // that do not exist beforehand.
    entries.push_back(
        serveFile("data/sub" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                  randomBytes(30000 + static_cast<size_t>(i), static_cast<unsigned>(i))));
  }
  std::mutex mu;
  std::multiset<int64_t> dones;
  std::map<std::string, int> calls;
  Options o = options(3);
  o.Progress = [&](int64_t done, int64_t total, const Entry& e) {
    // Up to three installs run at once, so the callback guards both containers itself.
    std::lock_guard lock(mu);
    EXPECT_EQ(total, 8);
    dones.insert(done);
    calls[e.Path]++;
  };

  EXPECT_THAT(Apply(background(), entries, game.path(), o), Succeeded());

  // Only the set of counts is fixed, not the order in which the callbacks arrive. A multiset keeps
  // duplicates, so a count reported twice would show up here.
  EXPECT_EQ(dones, (std::multiset<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (const auto& e : entries) {
    EXPECT_EQ(sha256Hex(game.read(e.Path)), e.SHA256) << e.Path;
    // A path that was never reported is inserted with 0 by the lookup and fails as well.
    EXPECT_EQ(calls[e.Path], 1) << e.Path;
  }
  EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(ApplyTest, EmptyListSucceedsUnlessTheContextHasEnded) {
  EXPECT_THAT(Apply(background(), {}, game.path(), options()), Succeeded());
  auto [ctx, cancel] = withCancel(background());
  // Cancelled before Apply is called: even with nothing to install, an ended context is the result
  // rather than success.
  cancel();
  EXPECT_THAT(Apply(ctx, {}, game.path(), options()), ErrorIs(ErrCanceled));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApplyTest, ConcurrencyBoundsTheInstallsRunningAtOnce) {
  // A limit of 0 must behave like 1, which is why the upper bound below is max(limit, 1).
  for (int limit : {0, 1, 3}) {
    SCOPED_TRACE(limit);
    std::atomic<int> running{0}, most{0};
    server.routePrefix("/slow/", [&](const ServerRequest&, ServerResponse& resp) {
      int now = ++running;
      // Raises most to now unless it is already as high. With most 1 and now 2 the exchange stores
      // 2; if another handler stored 3 first, the exchange fails, reloads seen as 3, and the loop
      // ends.
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(30ms);
      --running;
      resp.body = "x";
    });
    std::vector<Entry> entries;
    for (int i = 0; i < 6; ++i) {
      std::string path = "s" + std::to_string(i);
      entries.push_back({path, sha256Hex("x"), 1, server.url("/slow/" + path), {}});
    }
    EXPECT_THAT(Apply(background(), entries, game.path(), options(limit)), Succeeded());
    EXPECT_LE(most.load(), std::max(limit, 1));
    // Six answers of 30 ms each should overlap at limit 3. Only two at once are demanded, since
    // scheduling need not bring all three together.
    if (limit == 3) {
      EXPECT_GE(most.load(), 2);
    }
  }
}

TEST_F(ApplyTest, GoneFromTheServerIsFinalAtTheFirstAttempt) {
  for (int status : {404, 410}) {
    SCOPED_TRACE(status);
    // The request log outlives a round, so it is emptied to let the count below cover this status
    // alone.
    server.clearRequests();
    server.serveStatus("/files/data/gone.bin", status);
    Entry gone{"data/gone.bin", sha256Hex("x"), 1, server.url("/files/data/gone.bin"), {}};

    Error err = Apply(background(), {gone}, game.path(), options());

    EXPECT_THAT(err, ErrorIs(ErrNotOnServer));
    EXPECT_THAT(err, ErrorText("patch data/gone.bin: file not on the server (http " +
                               std::to_string(status) + ")"));
    EXPECT_EQ(wholeRequests(gone), 1u);
  }
}

TEST_F(ApplyTest, ServerErrorIsTriedThreeTimesWithGrowingWaits) {
  std::mutex mu;
  std::vector<Clock::time_point> times;
  server.route("/files/a.bin", [&](const ServerRequest&, ServerResponse& resp) {
    std::lock_guard lock(mu);
    times.push_back(Clock::now());
    resp.status = 500;
  });
  Entry a{"a.bin", sha256Hex("x"), 1, server.url("/files/a.bin"), {}};

  EXPECT_THAT(Apply(background(), {a}, game.path(), options()), ErrorText("patch a.bin: http 500"));

  // Stops the test here on another count, because the next lines index all three times.
  ASSERT_EQ(times.size(), 3u);
  // The waits are measured between arrivals at the server: at least 500 ms before the second
  // attempt and 1000 ms before the third.
  EXPECT_GE(times[1] - times[0], 500ms);
  EXPECT_GE(times[2] - times[1], 1000ms);
  EXPECT_FALSE(game.exists("a.bin"));
}

TEST_F(ApplyTest, EndingTheContextInterruptsTheWaitBetweenAttempts) {
  // The gate only marks the moment the first attempt reaches the server; it holds nothing.
  auto arrived = server.gate();
  arrived->release();
  server.route("/files/a.bin", [arrived](const ServerRequest&, ServerResponse& resp) {
    arrived->hold();
    resp.status = 500;
  });
  Entry a{"a.bin", sha256Hex("x"), 1, server.url("/files/a.bin"), {}};
  auto [ctx, cancel] = withCancel(background());
  std::atomic<Clock::time_point> cancelledAt{};
  // The thread is declared after cancelledAt, so it is joined before the atomic it writes to is
  // destroyed.
  std::jthread canceller([&, cancel = cancel] {
    arrived->waitForArrivals(1);
    // Stamped before cancel(), so the time is already set when Apply returns because of the
    // cancellation.
    cancelledAt = Clock::now();
    cancel();
  });

  Error err = Apply(ctx, {a}, game.path(), options());

  EXPECT_THAT(err, ErrorIs(ErrCanceled));
  // Returned before the first pause between attempts could have run its course.
  EXPECT_LT(Clock::now() - cancelledAt.load(), RetryStep);
  EXPECT_EQ(wholeRequests(a), 1u);
}

TEST_F(ApplyTest, StalledBodyFailsTheAttemptAndTheRetrySucceeds) {
  std::string content = randomBytes(64 * 1024, 7);
  std::atomic<int> served{0};
  server.route("/files/stall.bin", [&](const ServerRequest&, ServerResponse& resp) {
    // Only the request that finds the counter at 0 stalls. The stream lambda copies first, because
    // this local is gone once the handler returns.
    bool first = served++ == 0;
    resp.length = content.size();
    resp.stream = [&, first](BodyWriter& body) {
      if (!first) return body.write(content);
      body.write(std::string_view(content).substr(0, 1000));
      body.sleep(3s);
      return false;
    };
  });
  Entry e{"stall.bin",
          sha256Hex(content),
          static_cast<int64_t>(content.size()),
          server.url("/files/stall.bin"),
          {}};
  Options o = options();
  // Far below the server's 3 s sleep: the stalled attempt ends after about 200 ms, and with the
  // 500 ms wait before the retry the whole run stays well under the 2500 ms bound.
  o.StallTimeout = 200ms;

  auto start = Clock::now();
  EXPECT_THAT(Apply(background(), {e}, game.path(), o), Succeeded());

  EXPECT_LT(Clock::now() - start, 2500ms);  // the stalled attempt did not wait for the server
  EXPECT_EQ(served.load(), 2);
  EXPECT_EQ(sha256Hex(game.read("stall.bin")), sha256Hex(content));
  EXPECT_THAT(leftovers(), IsEmpty());
  // The stalled handler still sleeps on the server's thread and uses this test's locals.
  server.stop();
}

TEST_F(ApplyTest, FirstFailureCancelsTheOthersAndIsTheResult) {
  std::vector<Entry> entries;
  // Counts the slow downloads that have started; it holds none of them.
  auto slowStarted = server.gate();
  slowStarted->release();
  for (int i = 0; i < 4; ++i) {
    std::string path = "slow/" + std::to_string(i) + ".bin";
    server.route("/files/" + path, [slowStarted](const ServerRequest&, ServerResponse& resp) {
      slowStarted->hold();
      resp.length = 100000;
      resp.stream = [](BodyWriter& body) {
        body.write(std::string(1000, 'x'));
        body.sleep(20s);
        return false;
      };
    });
    entries.push_back({path, sha256Hex("never"), 100000, server.url("/files/" + path), {}});
  }
  // This answer waits for all four slow downloads, so the five entries must be able to run
  // together. The default concurrency of 6 allows that; with 4, the slow ones could take every
  // place.
  server.route("/files/gone.bin", [slowStarted](const ServerRequest&, ServerResponse& resp) {
    slowStarted->waitForArrivals(4);  // the slow downloads are under way by now
    resp.status = 404;
  });
  entries.push_back({"gone.bin", sha256Hex("x"), 1, server.url("/files/gone.bin"), {}});
  std::atomic<int> progress{0};
  Options o = options();
  o.Progress = [&](int64_t, int64_t, const Entry&) { ++progress; };

  auto start = Clock::now();
  Error err = Apply(background(), entries, game.path(), o);

  EXPECT_THAT(err, ErrorIs(ErrNotOnServer));
  EXPECT_THAT(err, ErrorText("patch gone.bin: file not on the server (http 404)"));
  // The bound is no longer than the 5 s StallTimeout from options(), so a stall cannot have ended
  // the slow downloads either.
  EXPECT_LT(Clock::now() - start, 5s);  // the slow ones were stopped, not waited for
  EXPECT_EQ(progress.load(), 0);
  EXPECT_FALSE(game.exists("slow/0.bin"));
  // What the stopped downloads received stays for the next run to continue.
  EXPECT_THAT(leftovers(), ::testing::Each(::testing::EndsWith(".partial")));
}

TEST_F(ApplyTest, PathLeavingTheGameFolderIsRefused) {
  // The content is really served and the digest is right, so only the changed path can make Apply
  // refuse the entry.
  Entry escape = serveFile("x.bin", "content");
  escape.Path = "../escape.bin";

  EXPECT_THAT(Apply(background(), {escape}, game.path(), options()),
              ErrorText("patch ../escape.bin: invalid path \"../escape.bin\""));

  EXPECT_FALSE(std::filesystem::exists(game.file("../escape.bin")));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApplyTest, NoInstallStartsAfterTheFirstFailure) {
  server.serveStatus("/files/gone.bin", 404);
  std::vector<Entry> entries{{"gone.bin", sha256Hex("x"), 1, server.url("/files/gone.bin"), {}}};
  for (int i = 0; i < 3; ++i) entries.push_back(serveFile("later" + std::to_string(i), "content"));

  // With one install at a time the failing entry, first in the list, is finished before any other
  // could start.
  EXPECT_THAT(Apply(background(), entries, game.path(), options(1)), ErrorIs(ErrNotOnServer));

  for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(wholeRequests(entries[i]), 0u);
}

}  // namespace
}  // namespace quelta::patch::testing
