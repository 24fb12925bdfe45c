// lumo-cli stopped in the middle of its downloads (killed, or Ctrl-C), then run again.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"
#include "e2e.hpp"
#include "manifest/cache.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

enum class Stage {
  PartsInstall,   // a first install from the archive parts
  StreamInstall,  // a first install from the archive as one download
  Update,         // an update from version 1 to 2
};

struct InterruptCase {
  const char* name;
  Stage stage;
  int signal;
};

class InterruptTest : public ServedGame, public ::testing::WithParamInterface<InterruptCase> {
 protected:
  // Whether a file of the half-sent download is on disk: the part file in the download folder,
  // the partial file beside the stalled file, or the temporary file beside it (of a good size when unpacking: the other
  // files of the archive pass through temporary files of their own on the way).
  bool partialFileExists() const {
    std::error_code ec;
    switch (GetParam().stage) {
      case Stage::PartsInstall:
        for (const auto& e : fs::directory_iterator(player->gameDir(), ec))
          if (e.path().filename().string().starts_with(".dl-") &&
              fs::exists(e.path() / "part-00001"))
            return true;
        return false;
      case Stage::StreamInstall:
        return temporaryBesideStalled(".unpack-", 128 << 10);
      case Stage::Update:
        return fs::exists(partialOfStalled(), ec);
    }
    return false;
  }

  // The download of the stalled file that a later run continues.
  fs::path partialOfStalled() const {
    return fs::path(player->gameDir()) / fs::path(stalled.Path).parent_path() /
           (".patch-" + toLower(stalled.SHA256) + ".partial");
  }

  bool temporaryBesideStalled(std::string_view prefix, uintmax_t minSize) const {
    std::error_code ec;
    fs::path folder = fs::path(player->gameDir()) / fs::path(stalled.Path).parent_path();
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      std::string name = e.path().filename().string();
      std::error_code sizeEc;
      if (name.starts_with(prefix) && name.ends_with(".tmp") && e.file_size(sizeEc) >= minSize &&
          !sizeEc)
        return true;
    }
    return false;
  }

  // The changed file that has no delta from its version 1, so that it is downloaded whole
  // through a temporary file; the largest such file.
  static manifest::Entry wholeDownload(const manifest::Manifest& v1,
                                       const std::vector<manifest::Entry>& changed) {
    manifest::Entry best;
    for (const auto& e : changed) {
      const manifest::Entry* old = findEntry(v1, e.Path);
      bool hasDelta =
          old && std::any_of(e.Deltas.begin(), e.Deltas.end(),
                             [&](const manifest::Delta& d) { return d.From == old->SHA256; });
      if (!hasDelta && e.Size > best.Size) best = e;
    }
    return best;
  }

  manifest::Entry stalled;
};

TEST_P(InterruptTest, TheNextRunContinuesWhatWasStoppedAndLeavesNothingBehind) {
  const InterruptCase& c = GetParam();
  manifest::Manifest target;
  std::string stalledPath;
  size_t installedBeforeStop = 0;
  switch (c.stage) {
    case Stage::PartsInstall:
      target = publish(1);
      ASSERT_TRUE(target.Archive.has_value());
      ASSERT_THAT(target.Archive->Parts, SizeIs(4));
      stalledPath = pathOf(target.Archive->Parts[1].URL);
      break;
    case Stage::StreamInstall: {
      // The archive is unpacked while it arrives, a piece at a time: with a large file in it,
      // the stall comes while that file is being written.
      std::string game = work.file("game");
      fs::copy(demoGame().v1, game, fs::copy_options::recursive);
      std::mt19937_64 random(7);
      std::string big(1 << 20, '\0');
      for (auto& byte : big) byte = static_cast<char>(random());
      std::ofstream(game + "/data/big.bin", std::ios::binary) << big;
      target = publishGame(game, 1, 0);
      ASSERT_TRUE(target.Archive.has_value());
      ASSERT_THAT(target.Archive->Parts, IsEmpty());
      stalledPath = pathOf(target.Archive->URL);
      const manifest::Entry* bigEntry = findEntry(target, "data/big.bin");
      ASSERT_TRUE(bigEntry);
      stalled = *bigEntry;
      break;
    }
    case Stage::Update: {
      manifest::Manifest v1 = publish(1);
      ASSERT_EQ(player->cli({"update"}).exitCode, 0);
      target = publish(2);
      auto changed = changedEntries(v1, target);
      stalled = wholeDownload(v1, changed);
      ASSERT_FALSE(stalled.Path.empty());
      stalledPath = pathOf(stalled.URL);
      installedBeforeStop = changed.size() - 1;
      break;
    }
  }
  // Half of the body at once, the rest only after a minute: the run stops in the middle.
  server->addFault(
      {.kind = devserver::Fault::Kind::Stall, .path = stalledPath, .bytes = -1, .pause = 60s});

  auto child = player->startCli({"update", "--json"});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto installed = [&] {
    auto reports = parseReports((*child)->outputSoFar());
    return reports ? withMessage(*reports, "Updating").size() : 0;
  };
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(partialFileExists() && installed() == installedBeforeStop) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(partialFileExists()) << (*child)->outputSoFar();
  ASSERT_EQ(installed(), installedBeforeStop);

  (*child)->signal(c.signal);
  auto stopped = (*child)->wait(20s);
  ASSERT_FALSE(stopped.timedOut);
  if (c.signal == SIGKILL) {
    EXPECT_EQ(stopped.signal, SIGKILL);
  } else {
    // Cancelled: downloads stop, temporary files go, what finished is kept and recorded; the
    // exit status tells which signal (130 for Ctrl-C, 143 for SIGTERM).
    EXPECT_EQ(stopped.exitCode, 128 + c.signal);
    // The error names the download that was stopped, if one was under way.
    std::string canceled =
        c.stage != Stage::Update
            ? "context canceled"
            : fmt::format("patch {}: Get {}: context canceled", stalled.Path, quote(stalled.URL));
    EXPECT_THAT(testing::splitLines(stopped.err), ElementsAre(canceled, "Interrupted."));
    EXPECT_EQ(resultOf(stopped.out), json::Value({{"result", "error"},
                                                  {"error", {{"message", canceled}, {"kind", "cancelled"}}}}));
    // What the stopped downloads received stays for the next run: the archive's parts, or
    // the partial file; temporary files go.
    std::vector<std::string> kept;
    if (c.stage == Stage::PartsInstall) kept = {".dl-" + toLower(target.Archive->SHA256)};
    if (c.stage == Stage::Update)
      kept = {partialOfStalled().lexically_relative(player->gameDir()).generic_string()};
    EXPECT_EQ(leftovers(player->gameDir()), kept);
    if (c.stage == Stage::Update) {
      manifest::Cache cache = manifest::LoadCache(player->gameDir());
      auto reports = parseReports(stopped.out);
      ASSERT_TRUE(reports.has_value());
      for (const auto& r : withMessage(*reports, "Updating")) {
        const manifest::Entry* e = findEntry(target, r.file);
        ASSERT_TRUE(e) << r.file;
        auto info = files::stat(files::joinManifestPath(player->gameDir(), e->Path));
        ASSERT_TRUE(info.has_value()) << e->Path;
        EXPECT_TRUE(cache.valid(*info, *e)) << e->Path << " is not recorded in the cache";
      }
    }
  }

  server->clearFaults();
  auto again = player->cli({"update", "--json"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  auto reports = parseReports(again.out);
  ASSERT_TRUE(reports.has_value()) << reports.error().text();
  if (c.stage == Stage::Update) {
    // Only the interrupted file is left to fetch.
    EXPECT_THAT(phases(*reports), ::testing::Contains("Downloading 1 update(s)..."));
    EXPECT_THAT(withMessage(*reports, "Updating"),
                ElementsAre(::testing::Field(&Report::file, stalled.Path)));
  }
  EXPECT_TRUE(reports->back().done);
  EXPECT_THAT(folderProblems(player->gameDir(), target), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Stops, InterruptTest,
    ::testing::Values(InterruptCase{"PartsInstallKilled", Stage::PartsInstall, SIGKILL},
                      InterruptCase{"PartsInstallCtrlC", Stage::PartsInstall, SIGINT},
                      InterruptCase{"StreamInstallKilled", Stage::StreamInstall, SIGKILL},
                      InterruptCase{"StreamInstallCtrlC", Stage::StreamInstall, SIGINT},
                      InterruptCase{"UpdateKilled", Stage::Update, SIGKILL},
                      InterruptCase{"UpdateCtrlC", Stage::Update, SIGINT},
                      InterruptCase{"UpdateTerminated", Stage::Update, SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

class VerifyInterruptTest : public ServedGame {};

TEST_F(VerifyInterruptTest, CtrlCInTheMiddleOfAVerifyOfManyFilesEndsItAtOnce) {
  constexpr int count = 50'000;
  // Progress is told as files are done: the first slow file ends after a while, so a report
  // comes while the second one (read by the same worker) still holds the verify.
  constexpr int slow = count / 2;
  manifest::Manifest m = installManyFiles(tree, baseUrl, player->gameDir(), count, {slow, slow + 1});
  FeedGate first(player->gameDir() + "/" + m.Files[slow].Path, 300ms);
  FeedGate second(player->gameDir() + "/" + m.Files[slow + 1].Path);
  auto child = player->startCli({"verify", "--json"});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto verified = [&] {
    auto reports = parseReports((*child)->outputSoFar());
    auto verifying = reports ? withMessage(*reports, "Verifying game files") : std::vector<Report>{};
    return verifying.empty() ? int64_t{0} : verifying.back().files;
  };
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (verified() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GT(verified(), 0) << (*child)->outputSoFar() << (*child)->errorsSoFar();

  (*child)->signal(SIGINT);
  // A generous bound: only a verify that goes on reading after Ctrl-C takes this long.
  auto stopped = (*child)->wait(5s);
  ASSERT_FALSE(stopped.timedOut) << "the verify went on after Ctrl-C";
  EXPECT_EQ(stopped.exitCode, 130) << stopped.err;
  EXPECT_THAT(testing::splitLines(stopped.err), ElementsAre("context canceled", "Interrupted."));
  auto reports = parseReports(stopped.out);
  ASSERT_TRUE(reports.has_value()) << reports.error().text();
  auto verifying = withMessage(*reports, "Verifying game files");
  ASSERT_FALSE(verifying.empty());
  EXPECT_LT(verifying.back().files, count) << "the verify read every file";
}

}  // namespace
}  // namespace quelta::e2e
