// The window drives update runs against the devserver serving the published demo game, and
// shows every report: status, detail with sizes, speed and counts, the bar, and the outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <atomic>
#include <thread>

#include "colours.hpp"
#include "core/files.hpp"
#include "e2e.hpp"
#include "formats.hpp"
#include "gui_test.hpp"
#include "launcher.hpp"
#include "maintenance.hpp"
#include "modals.hpp"
#include "settings_dialog.hpp"
#include "support/read_only_mount.hpp"
#include "support/signed_tree.hpp"
#include "support/subprocess.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using testing::testApp;
using testing::waitUntil;

// QLabel gives a QString; the std::string copy lets labels be compared with plain literals and
// gmock string matchers.
std::string str(const QLabel* l) { return l->text().toStdString(); }

// The open callback is replaced by one that ignores its address, so a link reached in a test goes
// nowhere. No update run is begun here: the tests start one themselves or feed reports by hand.
std::unique_ptr<ui> shownWindow(std::shared_ptr<app::App> application) {
  auto u = std::make_unique<ui>(std::move(application));
  u->open = [](const std::string&) {};
  u->buildWindow(windowTitle("production"), Artwork::embedded());
  u->mw->show();
  return u;
}

// Adds the launcher's window to the served game. The published tree, the server and the player's
// folder come from the base class; a test publishes a release first, then makes the window and
// runs it.
class UpdateDisplayTest : public e2e::ServedGame {
 protected:
  // Manifest address, game folder and cache all belong to the fixture, so a second window in the
  // same test would work on the same folders.
  std::unique_ptr<ui> window() {
    return shownWindow(testApp(player->gameDir(), baseUrl + "/manifest.json", work.file("cache")));
  }
  // Starts a run and waits up to 60 seconds for updateDone. The flag is not cleared here: a test
  // running twice on one window sets it to false first, or the wait could end on the value left by
  // the previous run. Returns void because ASSERT_TRUE can only be used in void functions.
  void runToTheEnd(ui& u) {
    u.updating = true;
    u.startUpdate(false);
    ASSERT_TRUE(waitUntil([&] { return u.updateDone; }, std::chrono::seconds(60)));
  }
};

TEST_F(UpdateDisplayTest, FirstInstallEndsUpToDateWithAFullBarAndPlayOnceBothEditsAreFilled) {
  manifest::Manifest m = publish(1);
  auto u = window();
  QTest::keyClicks(u->username, "ada");
  QTest::keyClicks(u->password, "secret");
  // A new window shows a full bar. Emptying it first makes the full width checked at the end
  // something this run's reports brought about.
  u->setBar(0);
  u->updating = true;
  u->startUpdate(false);
  // Both edits are filled by now, so only the unfinished run can be holding PLAY back.
  EXPECT_FALSE(u->playEnabled) << "PLAY waits for the run";
  ASSERT_TRUE(waitUntil([&] { return u->updateDone; }, std::chrono::seconds(60)));

  EXPECT_FALSE(u->updating);
  EXPECT_EQ(str(u->status), "Game files up to date");
  EXPECT_EQ(u->idleStatus, "Game files up to date");
  EXPECT_EQ(str(u->detail), "");
  EXPECT_EQ(u->barFill->width(), u->barTrack->width());
  EXPECT_TRUE(u->lastTick.has_value()) << "the run's reports were shown";
  EXPECT_GT(u->fps, 0) << "the files per second were measured";
  EXPECT_TRUE(u->playEnabled);
  EXPECT_THAT(e2e::folderProblems(player->gameDir(), m), ::testing::IsEmpty());
  // The end of a run does not switch PLAY on for good: emptying one edit takes it away again.
  u->username->clear();
  EXPECT_FALSE(u->playEnabled);
}

TEST_F(UpdateDisplayTest, ManifestAnswering500ShowsTheShortErrorAndPlayStaysPossible) {
  publish(1);
  server->setAnswer(std::string(devserver::ManifestPath), 500, "{}");
  // The same update is run once without a window, to get the error that the window must show. The
  // detail line is then compared with shortErr of that error instead of a copied text.
  auto direct = testApp(player->gameDir(), baseUrl + "/manifest.json", work.file("cache"))
                    ->Update(background(), {});
  ASSERT_FALSE(direct.has_value());

  auto u = window();
  runToTheEnd(*u);
  EXPECT_EQ(str(u->status), "Update check failed - you can still sign in.");
  EXPECT_EQ(u->idleStatus, "Update check failed - you can still sign in.");
  EXPECT_EQ(str(u->detail), shortErr(direct.error().text()));
  // Guards the comparison above, which would also hold if both texts were empty.
  EXPECT_THAT(str(u->detail), Not(::testing::IsEmpty()));
  QTest::keyClicks(u->username, "ada");
  QTest::keyClicks(u->password, "secret");
  EXPECT_TRUE(u->playEnabled);
}

// No run is started here; the reports go straight into onProgress. They build on each other, as
// the speed comes from the difference between two reports, so their order matters.
TEST(ProgressDisplay, DetailShowsSizesCountsAndTheSpeedFromTheSecondReportOn) {
  auto u = shownWindow(app::New(nullptr, {}));
  const int track = u->barTrack->width();
  u->onProgress({.Message = "Downloading", .Bytes = 0, .TotalBytes = 10'000'000});
  EXPECT_EQ(str(u->status), "Downloading");
  EXPECT_EQ(str(u->detail), "0 MB / 10 MB") << "no speed from the first report";
  EXPECT_EQ(u->barFill->width(), 0);

  // Speed is bytes over elapsed time, so some time has to pass between the two reports.
  QTest::qWait(30);
  u->onProgress({.Files = 3, .TotalFiles = 9, .Bytes = 5'000'000, .TotalBytes = 10'000'000});
  EXPECT_EQ(str(u->status), "Downloading") << "a report without a message keeps the status";
  // C2 B7 is the middle dot in UTF-8. The number and its unit depend on how long the pause really
  // took, so only their form is checked.
  EXPECT_THAT(str(u->detail),
              MatchesRegex("5 MB / 10 MB \xC2\xB7 [0-9.]+ (KB|MB)/s \xC2\xB7 3 files"));
  // The bar follows the bytes when both totals are known: 5,000,000 of 10,000,000 is half the
  // track, while 3 of 9 files would be a third. Adding 0.5 before the cut to int rounds to the
  // nearest pixel.
  EXPECT_EQ(u->barFill->width(), static_cast<int>(track * 0.5 + 0.5));
  double speed = u->bps;
  EXPECT_GT(speed, 0);

  // A new run starting from zero does not change the speed.
  QTest::qWait(5);
  // The byte count falls from 5,000,000 to 0 here; taken as a difference it would give a negative
  // speed.
  u->onProgress({.Message = "Checking", .Bytes = 0, .TotalBytes = 10'000'000});
  EXPECT_EQ(u->bps, speed);

  QTest::qWait(5);
  // Without a byte total the detail line turns to files, with a comma between thousands, and its
  // speed counts files per second.
  u->onProgress({.Files = 1200, .TotalFiles = 4000});
  EXPECT_THAT(str(u->detail), StartsWith("1,200 / 4,000 files \xC2\xB7 "));
  EXPECT_THAT(str(u->detail), MatchesRegex(".*[0-9,]+/s"));

  int before = u->barFill->width();
  // With neither total there is no fraction to draw and no speed to show, so only the count
  // appears.
  u->onProgress({.Files = 12});
  EXPECT_EQ(str(u->detail), "12 files");
  EXPECT_EQ(u->barFill->width(), before) << "a count alone leaves the bar";
}

TEST(ProgressDisplay, ARunResumingWithBytesAlreadyThereShowsNoJumpInSpeed) {
  auto u = shownWindow(app::New(nullptr, {}));
  // These reports differ in their byte count alone, so a change of speed between two of them comes
  // from the bytes and the time.
  auto downloading = [](int64_t bytes) {
    return app::UpdateState{.Phase = app::Phase::Downloading, .Message = "Downloading", .Bytes = bytes,
                            .TotalBytes = 1'000'000'000};
  };
  u->onProgress(downloading(1'000'000));
  QTest::qWait(30);
  u->onProgress(downloading(2'000'000));
  const double speed = u->bps;
  ASSERT_GT(speed, 0);

  // The next run finds 800 MB of parts from an interrupted one.
  u->onProgress({.Phase = app::Phase::Checking, .Message = "Checking for updates..."});
  QTest::qWait(30);
  // Against the last count of 2,000,000 this would be 798 MB within some 30 ms. The Checking
  // report in between marks a new run, so this count is only the starting point for the next
  // measurement.
  u->onProgress(downloading(800'000'000));
  EXPECT_EQ(u->bps, speed) << "the bytes found are not measured against the last run's";
  QTest::qWait(30);
  u->onProgress(downloading(801'000'000));
  EXPECT_GT(u->bps, 0);
  // The count rose by 1,000,000 bytes in about 30 ms, roughly 33 MB/s at most. Dividing by 25 ms
  // puts the limit at 40 MB/s, which leaves room for an early timer; counting the 800 MB found
  // would land far above it.
  EXPECT_LT(u->bps, 1'000'000 / 0.025) << "measured from the bytes found";
}

TEST(ProgressDisplay, SetProgressMovesTheBarInThousandthsWithinTheTrack) {
  auto u = shownWindow(app::New(nullptr, {}));
  const int track = u->barTrack->width();
  struct Case {
    int64_t done, total;
    int want;
  };
  // Values outside 0 to total are held at the ends: 15 of 10 fills the track and -1 of 10 empties
  // it. 1 of 3 is cut to 333 thousandths and then rounded to a pixel; on a track 240 wide that is
  // 79.92 + 0.5, cut to 80.
  for (Case c : {Case{15, 10, track}, Case{-1, 10, 0},
                 Case{1, 3, static_cast<int>(track * 0.333 + 0.5)}, Case{10, 10, track}}) {
    u->setProgress(c.done, c.total);
    EXPECT_EQ(u->barFill->width(), c.want) << c.done << "/" << c.total;
  }
  // The last case left the bar full, so a total of 0 that emptied it would be noticed.
  u->setProgress(5, 0);
  EXPECT_EQ(u->barFill->width(), track) << "a total of 0 leaves the bar";
  EXPECT_EQ(u->barFill->height(), 3);
}

// The window's thread must stay free while a request hangs. Typing and a closure posted from
// another thread are both tried during an update run that gets no answer.
TEST(Responsiveness, WindowAnswersInputAndPostsWhileTheServerIsStopped) {
  quelta::testing::TempDir dir;
  testing::StoppedServer server;
  ASSERT_FALSE(server.url.empty());
  auto u = shownWindow(
      testApp(dir.file("game"), server.url + "/launcher/manifest.json", dir.file("cache")));
  u->updating = true;
  u->startUpdate(false);
  // Gives the run time to reach the server before the window is put to the test.
  testing::spin(std::chrono::milliseconds(300));
  QTest::keyClicks(u->username, "still here");
  EXPECT_EQ(u->username->text(), "still here");
  std::atomic<bool> probed{false};
  // The window's thread waits in join() until post returns. So post may only queue the closure: if
  // it waited for the closure to run, neither thread could go on. The closure runs later, inside
  // waitUntil.
  std::thread([&] { u->post([&] { probed = true; }); }).join();
  EXPECT_TRUE(waitUntil([&] { return probed.load(); }, std::chrono::seconds(2)));
  EXPECT_FALSE(u->updateDone) << "the stopped server has not answered";
  u.reset();  // cancels the run
}

TEST_F(UpdateDisplayTest, ClosingTheWindowDuringVerifyEndsTheRunInTheMiddle) {
  constexpr int count = 5'000;
  constexpr int slow = count / 2;
  // The two held files have indexes 2,500 and 2,501 of 5,000, so the verify is caught halfway,
  // with many files still to read.
  manifest::Manifest m = e2e::installManyFiles(tree, baseUrl, player->gameDir(), count, {slow, slow + 1});
  auto u = window();
  // The first slow file ends after a while, so the window shows a count while the second one
  // (read by the same worker) still holds the verify.
  e2e::FeedGate first(player->gameDir() + "/" + m.Files[slow].Path, std::chrono::milliseconds(300));
  e2e::FeedGate second(player->gameDir() + "/" + m.Files[slow + 1].Path);
  // No update has run in this window, so the flag that a finished one leaves behind is set by hand
  // before the verify starts.
  u->updateDone = true;
  startVerify(*u);
  // Waiting for a count above 0 makes sure that the verify is really reading files when the window
  // closes, and not still getting ready.
  ASSERT_TRUE(waitUntil([&] { return str(u->status) == "Verifying game files" && u->shownFiles > 0; },
                        std::chrono::seconds(60)));

  ASSERT_TRUE(u->mw->close()) << "no game client runs";
  // What the program does once its window has closed; the bound is generous, as only a
  // verify that goes on reading takes this long.
  u->cancelTasks();
  EXPECT_TRUE(u->waitForUpdates(std::chrono::seconds(5))) << "the verify went on after the window closed";
  // A run that ended in time because it had finished would pass the wait above; a count short of
  // 5,000 shows that it was cut off.
  EXPECT_LT(u->shownFiles, count) << "the verify read every file";
}

TEST_F(UpdateDisplayTest, VerifySaysHowManyFilesItRepairedOrThatAllWereVerified) {
  manifest::Manifest m = publish(1);
  auto u = window();
  // Installs the game first, so that the verify has a complete folder to check.
  runToTheEnd(*u);
  // Two game files; the player's own settings files are never put back.
  int changed = 0;
  for (const auto& f : m.Files)
    if (!f.Path.ends_with(".ini") && changed < 2) {
      e2e::writeFile(player->gameDir() + "/" + f.Path, "changed by someone");
      ++changed;
    }
  ASSERT_EQ(changed, 2);
  struct Case {
    const char* detail;
  };
  // The order matters: the first verify puts back the two changed files, and the second finds
  // nothing left to repair.
  for (Case c : {Case{"2 files repaired"}, Case{"all files verified"}}) {
    startVerify(*u);
    // updateDone is still true from the run before and is not cleared here; the wait relies on
    // startVerify clearing it.
    ASSERT_TRUE(waitUntil([&] { return u->updateDone; }, std::chrono::seconds(60)));
    EXPECT_EQ(str(u->status), "Game files up to date");
    EXPECT_EQ(str(u->detail), c.detail);
  }
  EXPECT_THAT(e2e::folderProblems(player->gameDir(), m), ::testing::IsEmpty());
}

// A server whose timestamp no trusted key signed: the reason in red, and PLAY only while the
// installed files are still those of the last trusted manifest.
TEST_F(UpdateDisplayTest, RefusedReleaseShowsInRedAndPlaysOnlyTheTrustedInstall) {
  manifest::Manifest m = publish(1);
  auto u = window();
  // Runs the update once more on the same window, clearing updateDone first so that the wait in
  // runToTheEnd is for this run.
  auto again = [this](ui& w) {
    w.updateDone = false;
    runToTheEnd(w);
  };
  QTest::keyClicks(u->username, "ada");
  QTest::keyClicks(u->password, "secret");
  again(*u);
  ASSERT_TRUE(u->playEnabled);

  trust::KeyPair stranger = *trust::generateKey();
  // The plan covers the very manifest that is being served and signs the timestamp with a newly
  // made key. Only that timestamp is put on the server, so the unknown key is what gets refused.
  quelta::testing::ReleasePlan plan{.documents = {trust::coveredOf("manifest.json", *files::readFile(tree + "/manifest.json"))},
                                    .manifestVersion = 1, .timestampVersion = 2, .timestampKeys = {stranger}};
  quelta::testing::SignedRelease hostile = quelta::testing::signRelease(plan);
  server->setAnswer(std::string(devserver::TimestampPath), 200, hostile.timestamp);
  again(*u);
  EXPECT_EQ(str(u->status), "Unsigned update refused - you can still play.");
  EXPECT_EQ(u->status->palette().color(QPalette::WindowText), colours::red);
  EXPECT_THAT(str(u->detail), HasSubstr("unknown signing key"));
  EXPECT_TRUE(u->playEnabled) << "the installed version is the trusted one";

  // The server still gives the refused timestamp; the changed file is the one difference from the
  // run before, so it alone turns PLAY off.
  e2e::writeFile(player->gameDir() + "/" + m.Files.front().Path, "changed by someone");
  again(*u);
  EXPECT_EQ(str(u->status), "Unsigned update refused - PLAY is off.");
  EXPECT_FALSE(u->playEnabled) << "the installed files no longer match what was trusted";

  // With the fixture's own timestamp served again, the run can repair the changed file, and the
  // status must lose its red as well.
  server->clearAnswers();
  again(*u);
  EXPECT_EQ(str(u->status), "Game files up to date");
  EXPECT_NE(u->status->palette().color(QPalette::WindowText), colours::red);
  EXPECT_TRUE(u->playEnabled);
}

TEST_F(UpdateDisplayTest, AnExpiredTrustedTimestampShowsWhenTheServerGivesNoNewOne) {
  publish(1);
  auto u = window();
  // Set before the first run, so that the trusted state is stored at a path the test can read and
  // rewrite.
  u->app->Trust.StatePath = work.file("trust-production.json");
  runToTheEnd(*u);
  auto kept = trust::loadStored(u->app->Trust.StatePath);
  ASSERT_TRUE(kept) << kept.error().text();
  kept->timestampExpires = "2023-11-14T22:13:20Z";
  // saveStored returns its error, so false means that the state was saved.
  ASSERT_FALSE(trust::saveStored(u->app->Trust.StatePath, *kept));

  // The timestamp request fails, so no newer one can take the place of the expired one in the
  // store.
  server->setAnswer(std::string(devserver::TimestampPath), 503, "");
  u->updateDone = false;
  runToTheEnd(*u);
  EXPECT_EQ(str(u->status), "Update check failed - you can still sign in.");
  EXPECT_EQ(str(u->detail), "Last signed release expired 2023-11-14");
}


// Failed checks are tried again by themselves and by the Retry action in the status row, until
// the service answers; the detail line says what the player can act on.
class RetryDisplayTest : public UpdateDisplayTest {
 protected:
  // The service's address stays; the server behind it goes until back() starts it again.
  void down() {
    // The port has to be read before the server stops, as back() needs it to listen at the same
    // address again.
    port = server->port();
    server->stop();
  }
  void back() {
    // Same tree and same port as before, so the manifest address that the window already holds
    // works again.
    auto started = devserver::Server::start({.root = tree, .port = port, .tlsPort = -1});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
  }
  // The pauses are put into the app's limits before the window is made, so they already apply to
  // the first failed check.
  std::unique_ptr<ui> windowRetryingAfter(std::vector<std::chrono::milliseconds> waits) {
    auto application = testApp(player->gameDir(), baseUrl + "/manifest.json", work.file("cache"));
    application->Limits.retryWaits = std::move(waits);
    return shownWindow(std::move(application));
  }
  int port = 0;
};

TEST_F(RetryDisplayTest, AWindowStartedWithTheServiceDownIsUpToDateSoonAfterItComesBackWithoutInput) {
  manifest::Manifest m = publish(1);
  down();
  auto u = windowRetryingAfter({std::chrono::milliseconds(300), std::chrono::milliseconds(600), std::chrono::seconds(1)});
  runToTheEnd(*u);
  EXPECT_EQ(str(u->status), "Update check failed - you can still sign in.");
  // The line tells the player the state of the game and when the next try comes; the connection
  // error itself is kept for the tooltip. The clock time varies, so only its form is checked.
  EXPECT_THAT(str(u->detail), MatchesRegex("Game not installed yet - next try at [0-9]{2}:[0-9]{2}"));
  EXPECT_THAT(u->detail->toolTip().toStdString(), HasSubstr("connection refused"));
  EXPECT_TRUE(u->retryBtn->isVisible());
  // runToTheEnd accounts for the first failure. A second one, with nothing clicked, can only come
  // from the retry timer.
  ASSERT_TRUE(waitUntil([&] { return u->updateFailures >= 2; }, std::chrono::seconds(60)))
      << "tried again by itself";

  back();
  EXPECT_TRUE(waitUntil([&] { return str(u->status) == "Game files up to date"; }, std::chrono::seconds(40)))
      << str(u->status) << " " << str(u->detail);
  EXPECT_FALSE(u->retryBtn->isVisible());
  EXPECT_EQ(u->detail->toolTip().toStdString(), "");
  EXPECT_THAT(e2e::folderProblems(player->gameDir(), m), ::testing::IsEmpty());
}

TEST_F(RetryDisplayTest, RetryChecksAtOnceAndTheNewsComeBackWithIt) {
  publish(1);
  down();
  // Takes the default pauses, the first being 30 seconds. The update must then succeed within 20
  // seconds of the key press, so the timer cannot be what brought it.
  auto u = windowRetryingAfter(app::RunLimits{}.retryWaits);
  u->app->Config.NewsURL = server->url() + std::string(devserver::NewsPath);
  u->startNews();
  runToTheEnd(*u);
  ASSERT_TRUE(waitUntil([&] { return u->newsFailures == 1; }));
  EXPECT_EQ(u->news->text().toStdString(), "No news right now.");
  EXPECT_THAT(u->news->toolTip().toStdString(), StartsWith("The news could not be loaded: "));
  ASSERT_TRUE(u->updateRetry->isActive());
  // remainingTime() is in milliseconds. Asking for 20,000 of the 30,000 allows ten seconds for the
  // steps since the timer started.
  EXPECT_GE(u->updateRetry->remainingTime(), 20'000) << "the first pause is 30 s";

  back();
  QTest::keyClick(u->retryBtn, Qt::Key_Space);
  EXPECT_TRUE(waitUntil([&] { return str(u->status) == "Game files up to date"; }, std::chrono::seconds(20)));
  // The loaded news begin with a bullet, U+2022. One press of Retry has to fetch them as well as
  // the update.
  EXPECT_TRUE(waitUntil([&] { return u->news->text().startsWith(QStringLiteral("\u2022")); }));
  EXPECT_EQ(u->news->toolTip().toStdString(), "");
  EXPECT_FALSE(u->updateRetry->isActive());
  EXPECT_FALSE(u->newsRetry->isActive());
}

TEST_F(RetryDisplayTest, NoCheckRunsWhileAGameClientRunsAndTheNextOneAfterItDoes) {
  publish(1);
  down();
  auto u = windowRetryingAfter({std::chrono::milliseconds(100)});
  runToTheEnd(*u);
  // A reserved slot stands for a running game client; no process is started.
  auto slot = u->app->Clients->Reserve("demo", false);
  ASSERT_TRUE(slot.has_value());
  // The server is reachable again while the slot is held, so only the client can be keeping the
  // check from running.
  back();
  bool ran = false;
  // Looks at updating on each tick of the retry timer. The result is kept once true, as a check
  // could begin and end within the second that follows.
  QObject::connect(u->updateRetry, &QTimer::timeout, u->mw, [&] { ran = ran || u->updating; });
  // One second is ten times the 100 ms pause, time enough for a wrongly started check to show.
  testing::spin(std::chrono::seconds(1));
  EXPECT_FALSE(ran) << "the game's files are in use";
  EXPECT_EQ(str(u->status), "Update check failed - you can still sign in.");

  (*slot)->Release();
  EXPECT_TRUE(waitUntil([&] { return str(u->status) == "Game files up to date"; }, std::chrono::seconds(40)));
}

// retryWait needs only the app's limits, so no window is built. Failure counts past the last step,
// such as 9, keep its five minutes.
TEST(RetrySchedule, TriesAgainAfter30sThen2MinThenEvery5Min) {
  ui u(app::New(nullptr, {}));
  using std::chrono::minutes, std::chrono::seconds;
  struct Case {
    int failures;
    std::chrono::milliseconds wait;
  };
  for (Case c : {Case{1, seconds(30)}, Case{2, minutes(2)}, Case{3, minutes(5)}, Case{9, minutes(5)}})
    EXPECT_EQ(u.retryWait(c.failures), c.wait) << c.failures;
}

TEST_F(UpdateDisplayTest, AnUntrustedCertificateSaysSoInTheDetailAndTheRawTextInTheTooltip) {
  publish(1);
  // A second server on the same tree, reached over TLS with a certificate that the launcher has no
  // reason to trust. The fixture's own server plays no part in this run.
  auto tls = devserver::Server::start({.root = tree});
  ASSERT_TRUE(tls.has_value()) << tls.error().text();
  auto u = shownWindow(testApp(player->gameDir(), (*tls)->tlsUrl() + std::string(devserver::TreePrefix) + "/manifest.json",
                               work.file("cache")));
  runToTheEnd(*u);
  EXPECT_EQ(str(u->status), "Update check failed - you can still sign in.");
  EXPECT_EQ(str(u->detail), "The server's certificate is not trusted");
  EXPECT_THAT(u->detail->toolTip().toStdString(), HasSubstr("certificate"));
  EXPECT_NE(u->detail->toolTip(), u->detail->text()) << "the raw text is in the tooltip";
  (*tls)->stop();
}

TEST_F(UpdateDisplayTest, AReadOnlyGameFolderIsNamedAndTheSettingsOfferTheAccessRepair) {
  publish(1);
  // Nothing has been installed yet, so the folder must be made before it can be mounted read-only.
  fs::create_directories(player->gameDir());
  // Declared before the window, so it is destroyed after it and the folder stays locked for as
  // long as the window exists.
  quelta::testing::ReadOnlyMount locked(player->gameDir());
  if (!locked.ok()) GTEST_SKIP() << "mounting needs root";
  auto u = window();
  runToTheEnd(*u);
  EXPECT_EQ(str(u->status), "Update check failed - you can still sign in.");
  EXPECT_EQ(str(u->detail), "Cannot write to " + player->gameDir());
  EXPECT_EQ(u->blockedFolder, player->gameDir());

  // The answers are used in order: the settings dialog first, where the repair button is clicked
  // and the dialog dismissed, then the message box that the repair brings up, which gets Ok.
  testing::Modals modals({[&](QWidget* w) {
                            auto* access = w->findChild<QPushButton*>("repairAccess");
                            ASSERT_NE(access, nullptr) << "the maintenance section offers the repair";
                            access->click();
                            qobject_cast<QDialog*>(w)->reject();
                          },
                          testing::press(QMessageBox::Ok)});
  modals.otherwise = [](QWidget* w) { w->close(); };
  u->openSettings = [&] { openSettings(*u); };
  // Queued instead of called, so that the dialog opens from the event loop while waitUntil is
  // already watching for the box.
  QTimer::singleShot(0, u->mw, [&] { u->openSettings(); });
  ASSERT_TRUE(waitUntil([&] { return modals.boxes.size() == 1; }));
  EXPECT_EQ(modals.boxes[0].title, "Repair access");
  EXPECT_THAT(modals.boxes[0].text, StartsWith(player->gameDir() + " cannot be changed: read-only file system."));
  // The settings dialog has been dismissed by then, so the box has to belong to the main window.
  EXPECT_EQ(modals.boxes[0].owner, u->mw);
}
}  // namespace
}  // namespace quelta::gui
