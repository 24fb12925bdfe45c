// After an update run the window pre-loads the next version the manifest announces, and its
// status line tells how far that got.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <filesystem>

#include "e2e.hpp"
#include "gui_test.hpp"
#include "launcher.hpp"
#include "publish/publish.hpp"
#include "support/signed_tree.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {
namespace {

using testing::testApp;
using testing::waitUntil;

// Runs the update twice in one window: first with only version 1 published, then with version 2
// announced as the next one. The detail line must stay empty after the first run and reach 100 %
// after the second, while the installed files remain those of version 1. The fixture's served tree
// links the two halves, as publishing changes what the next run finds there.
class PredownloadLineTest : public e2e::ServedGame {};

TEST_F(PredownloadLineTest, TheStatusLineShowsTheNextVersionPreloadedAfterAnUpdate) {
  manifest::Manifest v1 = publish(1);
  publish::Options next;
  next.out = tree;
  next.baseUrl = baseUrl;
  next.version = 2;
  next.game = e2e::demoGame().v2;
  // Publishes version 2 as an announcement beside version 1, which stays the current version.
  next.next = true;
  next.ctx = background();
  next.signing.releaseKeys = {quelta::testing::developmentKeysDir() + "/release.key"};
  next.signing.timestampKeys = {quelta::testing::developmentKeysDir() + "/timestamp.key"};

  auto u = std::make_unique<ui>(testApp(player->gameDir(), baseUrl + "/manifest.json", work.file("cache")));
  u->open = [](const std::string&) {};
  u->buildWindow(windowTitle("production"), Artwork::embedded());
  u->mw->show();
  u->updating = true;
  u->startUpdate(false);
  ASSERT_TRUE(waitUntil([&] { return u->updateDone; }, std::chrono::seconds(60)));
  EXPECT_EQ(u->detail->text().toStdString(), "") << "nothing is announced yet";

  ASSERT_TRUE(publish::Publish(next).has_value());
  // Still true from the first run, so it is cleared before the second one starts.
  u->updateDone = false;
  u->updating = true;
  u->startUpdate(false);
  ASSERT_TRUE(waitUntil([&] { return u->detail->text().contains("100 % pre-loaded"); }, std::chrono::seconds(60)))
      << u->detail->text().toStdString();
  EXPECT_EQ(u->detail->text().toStdString(), "Next version: 100 % pre-loaded");
  EXPECT_EQ(u->status->text().toStdString(), "Game files up to date");
  // The pre-load writes its file-hash cache after its last file: a moment after 100 %.
  const std::vector<std::string> onlyStaging = {".dl-next-2: left behind"};
  // Equality with this one entry says two things: the staging folder of version 2 is there, and
  // nothing else differs from version 1. It is polled because a file still being written would
  // count as a further problem.
  EXPECT_TRUE(waitUntil([&] { return e2e::folderProblems(player->gameDir(), v1) == onlyStaging; },
                        std::chrono::seconds(10)))
      << "the game files stay those of version 1: "
      << ::testing::PrintToString(e2e::folderProblems(player->gameDir(), v1));
  std::filesystem::create_directories(QUELTA_SCREENSHOT_DIR);
  EXPECT_TRUE(u->mw->grab().save(QStringLiteral(QUELTA_SCREENSHOT_DIR "/predownload-line.png")));
}

}  // namespace
}  // namespace quelta::gui
