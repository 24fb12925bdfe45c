// lumo-cli fetches only the chunks a large file's copy on disk lacks, from a tree published by
// lumo-publish with chunk indexes and served by the devserver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/files.hpp"
#include "e2e.hpp"
#include "support/scattered_edits.hpp"
#include "support/subprocess.hpp"

namespace quelta::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using quelta::testing::randomContent;
using quelta::testing::scatteredEdits;

constexpr std::string_view PackPath = "data/world.pak";
constexpr size_t PackSize = 8 << 20;

class ChunkedUpdateTest : public ServedGame {
 protected:
  std::string pack = randomContent(PackSize, 1);

  // A game folder with the pack, a small file and the client, published as version with
  // lumo-publish, chunk indexes for files from 1 MiB on.
  manifest::Manifest publishPack(int version, const std::string& content) {
    std::string game = work.file("game-" + std::to_string(version));
    writeFile(game + "/" + std::string(PackPath), content);
    writeFile(game + "/Client.exe", "client");
    writeFile(game + "/readme.txt", "version " + std::to_string(version));
    auto ran = testing::Subprocess::run({testing::programPath("lumo-publish"), "--out", tree, "--base-url", baseUrl,
                                         "--version", std::to_string(version), "--game", game, "--no-archive",
                                         "--chunk-min-size", "1048576", "--quiet"},
                                        {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    auto m = readManifest(tree);
    EXPECT_TRUE(m.has_value());
    return m.value_or(manifest::Manifest{});
  }

  const manifest::Entry& packEntry(const manifest::Manifest& m) {
    const manifest::Entry* e = findEntry(m, PackPath);
    EXPECT_NE(e, nullptr);
    static const manifest::Entry none;
    return e ? *e : none;
  }

  // The bytes of the pack's address sent since the last clearing: the asked ranges, or the
  // whole file for a request without Range.
  int64_t fetched(const manifest::Entry& e) const {
    int64_t sum = 0;
    for (const auto& range : server->ranges(pathOf(e.URL))) {
      long long first = 0, last = 0;
      if (range.empty()) {
        sum += e.Size;
      } else if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) == 2) {
        sum += last - first + 1;
      } else {
        ADD_FAILURE() << "unexpected Range " << range;
      }
    }
    return sum;
  }

  void installFirst() {
    publishPack(1, pack);
    auto first = player->cli({"update"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
  }
};

TEST_F(ChunkedUpdateTest, AnEditedPackFetchesOnlyItsChangedChunksAsTheDryRunSaid) {
  installFirst();
  std::string next = scatteredEdits(pack, 10, PackSize / 100, 2);  // 1 % of the file in ten edits
  manifest::Manifest v2 = publishPack(2, next);
  const manifest::Entry& e = packEntry(v2);
  ASSERT_TRUE(e.Chunks.has_value());

  auto plan = player->cli({"update", "--dry-run"});
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_EQ(fetched(e), 0) << "a dry run fetches only the index";

  auto updated = player->cli({"update"});
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  EXPECT_THAT(folderProblems(player->gameDir(), v2), IsEmpty());
  const int64_t bytes = fetched(e);
  EXPECT_GT(bytes, 0);
  EXPECT_LE(bytes, e.Size * 3 / 100) << "1 % edited costs at most 3 %";
  EXPECT_THAT(plan.out, HasSubstr(fmt::format("{} bytes of {} from chunks", bytes, e.Size)));
  EXPECT_THAT(plan.out, HasSubstr("1 from chunks"));
}

TEST_F(ChunkedUpdateTest, AnUnchangedPackFetchesNothingWhateverElseChanged) {
  installFirst();
  // A new version whose pack is the same bytes, and a copy on disk whose time changed.
  manifest::Manifest v2 = publishPack(2, pack);
  const manifest::Entry& e = packEntry(v2);
  struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (player->gameDir() + "/" + std::string(PackPath)).c_str(), times, 0), 0);

  auto updated = player->cli({"update"});
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  EXPECT_THAT(folderProblems(player->gameDir(), v2), IsEmpty());
  EXPECT_EQ(fetched(e), PackSize) << "only the first install's download";
  EXPECT_EQ(server->requests(pathOf(e.Chunks->URL)), 0);
}

TEST_F(ChunkedUpdateTest, VerifyRepairsACorruptedRangeByFetchingJustIt) {
  installFirst();
  manifest::Manifest v1 = *readManifest(tree);
  const manifest::Entry& e = packEntry(v1);
  std::string damaged = pack;
  damaged.replace(3 << 20, 4096, std::string(4096, '\x5a'));
  writeFile(player->gameDir() + "/" + std::string(PackPath), damaged);

  auto verified = player->cli({"verify"});
  ASSERT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
  const std::vector<std::string> ranges = server->ranges(pathOf(e.URL));
  ASSERT_EQ(ranges.size(), 2u) << "the first install and one range";
  // The damaged bytes and the blocks they touch; the block list trims the rest of the chunk.
  EXPECT_LE(fetched(e) - e.Size, 3 * 4096);
}

TEST_F(ChunkedUpdateTest, AServerThatIgnoresRangeGivesTheWholeFileAndTheResultVerifies) {
  installFirst();
  manifest::Manifest v2 = publishPack(2, scatteredEdits(pack, 4, 4000, 3));
  const manifest::Entry& e = packEntry(v2);
  server->setIgnoreRanges(true);

  auto updated = player->cli({"update"});
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  EXPECT_THAT(folderProblems(player->gameDir(), v2), IsEmpty());
  // The ranges asked at once met a 200 each, nothing more was asked of the chunks, and the
  // whole file came.
  const std::vector<std::string> ranges = server->ranges(pathOf(e.URL));
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_LE(ranges.size(), 1u + 4) << "at most the ranges fetched at once, then the whole file";
  // The ranges asked at once reach the server in any order, the whole file's request among them.
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ""), 1) << "one request for the whole file";
  for (const auto& range : ranges) {
    if (!range.empty()) {
      EXPECT_THAT(range, HasSubstr("bytes="));
    }
  }
}

}  // namespace
}  // namespace quelta::e2e
