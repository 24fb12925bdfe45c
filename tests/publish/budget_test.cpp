// Deltas built in parallel within a memory budget: what runs at once, and that the tree does
// not depend on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/context.hpp"
#include "helpers.hpp"
#include "manifest/manifest.hpp"
#include "publish/publish.hpp"
#include "publish/steps.hpp"
#include "support/temp_dir.hpp"

namespace quelta::publish {
namespace {

using quelta::testing::randomBytes;
using quelta::testing::readTree;
using quelta::testing::TempDir;

// What a run of tasks held at once: the largest sum of costs and the most tasks.
struct Peak {
  // Tasks enter and leave from several worker threads, so a sum and its maximum have to change as
  // one step under this lock.
  std::mutex mutex;
  int64_t inUse = 0, mostInUse = 0;
  int running = 0, mostRunning = 0;

  void enter(int64_t cost) {
    std::lock_guard lock(mutex);
    inUse += cost;
    running++;
    // Taken while the new cost is already counted, so an overlap of even a moment shows in the
    // maximum.
    mostInUse = std::max(mostInUse, inUse);
    mostRunning = std::max(mostRunning, running);
  }
  void leave(int64_t cost) {
    std::lock_guard lock(mutex);
    inUse -= cost;
    running--;
  }
};

// Peak holds a mutex and so cannot be copied or moved; the two maxima travel back in this plain
// struct instead.
struct Held {
  int64_t mostInUse = 0;
  int mostRunning = 0;
};

// Runs tasks of these costs on eight workers; each of the first `together` tasks waits until
// that many are running, so parallelism that the budget allows is shown without sleeps.
Held runCosts(const std::vector<int64_t>& costs, int64_t budget, int together) {
  Peak peak;
  std::atomic<int> arrived = 0;
  Error err = detail::runWithinBudget(background(), costs, budget, 8, [&](const Context& ctx, size_t i) -> Error {
    peak.enter(costs[i]);
    // With together at 4, tasks 0 to 3 spin until all four have arrived, and later tasks pass
    // straight through. The budget and the eight workers must have room for that many, as a
    // waiting task keeps its cost counted. A cancelled context ends the wait.
    if (static_cast<int>(i) < together) {
      arrived++;
      while (arrived < together && !ctx.done()) std::this_thread::yield();
    }
    peak.leave(costs[i]);
    return {};
  });
  EXPECT_FALSE(err) << err.text();
  // Read without the lock, which relies on all tasks having ended when runWithinBudget returns.
  return {peak.mostInUse, peak.mostRunning};
}

TEST(MemoryBudgetTest, TasksRunTogetherOnlyWhileTheirCostsFitTheBudget) {
  struct Case {
    const char* name;
    std::vector<int64_t> costs;
    int64_t budget;
    int together;      // tasks that must be seen running at once
    int64_t mostInUse; // at most this much at once
  };
  // Four costs of 25 fill 100 exactly. Two costs of 40 make 80, and a third would make 120. The
  // cost of 500 exceeds the budget by itself and must still run, but with nothing beside it, so
  // the peak is 500 and not 530. With a budget of 1 each cost of 10 is over it, so the peak stays
  // at 10.
  const Case cases[] = {
      {"four fit at once", {25, 25, 25, 25, 25, 25, 25, 25}, 100, 4, 100},
      {"two fit at once", {40, 40, 40, 40, 40, 40}, 100, 2, 80},
      {"one larger than the budget runs alone", {30, 500, 30, 30}, 100, 1, 500},
      {"a budget of one byte runs each alone", {10, 10, 10, 10}, 1, 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Held peak = runCosts(c.costs, c.budget, c.together);
    // The upper bound catches an overrun of the budget, the lower one a runner that needlessly
    // runs fitting tasks one after another.
    EXPECT_LE(peak.mostInUse, c.mostInUse);
    EXPECT_GE(peak.mostRunning, c.together);
  }
}

TEST(MemoryBudgetTest, AFailingTaskStopsTheRestAndIsReturned) {
  // Two costs of 60 make 120, over the budget of 100, so tasks run singly and the failure of task
  // 3 comes while most of the 50 have not started.
  std::vector<int64_t> costs(50, 60);
  std::atomic<int> ran = 0;
  Error err = detail::runWithinBudget(background(), costs, 100, 4, [&](const Context&, size_t i) -> Error {
    ran++;
    return i == 3 ? Error::make("bsdiff failed") : Error{};
  });
  EXPECT_EQ(err.text(), "bsdiff failed");
  EXPECT_LT(ran.load(), 50);
}

TEST(MemoryBudgetTest, SizesReadAsPowersOf1024) {
  struct Case {
    const char* text;
    std::optional<int64_t> size;
  };
  // Suffixes count in steps of 1024 whether written k, M, MB or GiB. Zero, a negative number, a
  // missing number, an unknown suffix and a fraction give no size, and neither does 99999999999T,
  // which is about 1.1e23 and overflows 64 bits.
  const Case cases[] = {
      {"4G", int64_t{4} << 30}, {"512M", int64_t{512} << 20}, {"64k", int64_t{64} << 10},
      {"2GiB", int64_t{2} << 30}, {"1T", int64_t{1} << 40}, {"100MB", int64_t{100} << 20},
      {"4096", 4096},          {"0", std::nullopt},          {"-1G", std::nullopt},
      {"", std::nullopt},      {"G", std::nullopt},          {"4X", std::nullopt},
      {"1.5G", std::nullopt},  {"99999999999T", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSize(c.text), c.size) << c.text;
}

// Twelve files of which ten changed, so there are ten deltas to build.
class BudgetTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Equal seeds give equal bytes, so Client.exe and same.bin do not change between the versions
    // and need no delta.
    dir.write("v1/Client.exe", randomBytes(4000, 1));
    dir.write("v2/Client.exe", randomBytes(4000, 1));
    dir.write("v1/same.bin", randomBytes(9000, 2));
    dir.write("v2/same.bin", randomBytes(9000, 2));
    for (int i = 0; i < 10; ++i) {
      std::string old = randomBytes(40000 + 3000 * i, 10 + i);
      std::string next = old;
      // Overwrites 64 bytes with 64 others, so the length stays the same while the content
      // differs; the offset moves from 1000 to 5500 over the ten files.
      next.replace(1000 + 500 * i, 64, randomBytes(64, 100 + i));
      dir.write(fmt::format("v1/data/{}.pak", i), old);
      dir.write(fmt::format("v2/data/{}.pak", i), next);
    }
  }

  // Apart from the output folder and the budget the options are fixed, so a difference between two
  // trees can only come from those.
  Options options(const std::string& out, int64_t budget) const {
    Options o;
    o.out = dir.file(out);
    o.baseUrl = "http://127.0.0.1:8080/launcher";
    o.version = 2;
    o.game = dir.file("v2");
    o.previous = {{dir.file("v1"), 1}};
    o.parts = 2;
    o.zstdLevel = 3;
    o.jobs = 8;
    o.memoryBudget = budget;
    return o;
  }

  TempDir dir;
};

TEST_F(BudgetTreeTest, TheTreeIsTheSameWhateverTheMemoryBudget) {
  auto alone = Publish(options("alone", 1));
  auto together = Publish(options("together", int64_t{1} << 30));
  ASSERT_TRUE(alone.has_value()) << alone.error().text();
  ASSERT_TRUE(together.has_value()) << together.error().text();
  EXPECT_EQ(alone->deltas, 10);
  EXPECT_EQ(together->deltas, 10);
  auto a = readTree(dir.file("alone"));
  auto b = readTree(dir.file("together"));
  // Shows that the compared trees really hold deltas, as two trees without them would be equal
  // too.
  EXPECT_EQ(std::count_if(a.begin(), a.end(), [](auto& f) { return f.first.starts_with("deltas/"); }), 10);
  // Compared inside EXPECT_TRUE so that a failure does not print the binary contents of both
  // trees.
  EXPECT_TRUE(a == b) << "the trees differ";
}

TEST_F(BudgetTreeTest, TheCommandTakesABudgetAndRefusesOneItCannotRead) {
  auto run = [&](const std::string& out, const std::string& budget) {
    return quelta::testing::runProgram({quelta::testing::builtProgram("lumo-publish"), "--out", dir.file(out),
                                        "--base-url", "http://127.0.0.1:8080/launcher", "--version", "2", "--game",
                                        dir.file("v2"), "--previous", dir.file("v1") + "@1", "--zstd-level", "3",
                                        "--memory-budget", budget, "--quiet"});
  };
  // 1K is 1024 bytes, less than the smallest of the changed files, and the publish must still
  // finish with all ten deltas.
  auto ran = run("small", "1K");
  ASSERT_EQ(ran.status, 0) << ran.err;
  auto m = manifest::Parse(dir.read("small/manifest.json"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(std::count_if(m->Files.begin(), m->Files.end(), [](auto& e) { return !e.Deltas.empty(); }), 10);
  // A refusal has to come before any output: exit status 2, the flag named in the message, and no
  // folder created.
  for (const char* bad : {"lots", "0", "-4G", "4X"}) {
    auto refused = run("refused", bad);
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_THAT(refused.err, ::testing::HasSubstr("--memory-budget")) << bad;
    EXPECT_FALSE(dir.exists("refused")) << bad;
  }
}

}  // namespace
}  // namespace quelta::publish
