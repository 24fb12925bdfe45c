// The maintenance buttons of the settings dialog: their refusals, the confirmations, the
// results on a real install, the busy box while the file list does not come, and the
// game-removed state after an uninstall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <atomic>
#include <thread>

#include "settings_fixture.hpp"
#include "support/immutable_file.hpp"
#include "support/subprocess.hpp"

namespace quelta::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using namespace testing;

const std::string inUse = "Close every game client first - the game files are in use.";
const std::string waitMessage = "Wait for the update to finish, then try again.";

// Maps each path to its size, or to -1 for a directory, so an added or removed directory shows
// too. Contents are not read: a change that keeps a file's size goes unseen.
std::map<std::string, int64_t> listing(const std::string& dir) {
  std::map<std::string, int64_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() != ".lock")  // the folder lock a clean takes
      out[e.path().string()] = e.is_regular_file() ? static_cast<int64_t>(e.file_size()) : -1;
  return out;
}

// Presses a maintenance button; the dialog is cancelled when the action left it open.
Modals::Handler pressInDialog(const char* name) {
  // The question a button asks is answered inside click(), by the next handler, so isVisible()
  // already tells whether the action closed the dialog.
  return [name](QWidget* d) {
    click(d, name);
    if (d->isVisible()) click(d, "cancel");
  };
}

// The reserved slot counts as a running client without a game process, and is held through all
// three cases. A single box for each button means the refusal came before any confirmation was
// asked.
TEST_F(SettingsTest, EachActionRefusesUnderItsTitleWhileAClientRuns) {
  copied();
  auto slot = u->app->Clients->Reserve("ada", true);
  ASSERT_TRUE(slot.has_value());
  const auto before = listing(game());
  struct Case {
    const char* button;
    const char* title;
  };
  for (Case c : {Case{"verify", "Verify & repair"}, Case{"clean", "Remove unused files"},
                 Case{"uninstall", "Uninstall game"}}) {
    SCOPED_TRACE(c.button);
    Modals modals({pressInDialog(c.button), press(QMessageBox::Ok)});
    settings(modals);
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, c.title);
    EXPECT_EQ(modals.boxes[0].text, inUse);
    EXPECT_EQ(modals.boxes[0].owner, u->mw);
  }
  EXPECT_FALSE(u->updating) << "no verify run";
  EXPECT_EQ(listing(game()), before);
  (*slot)->Release();
}

TEST_F(SettingsTest, VerifyDuringARunClosesTheDialogAndStartsNothing) {
  copied();
  // The flags imitate a run with nothing working behind them. That is why waitForUpdates() returns
  // true below without any waiting time, unless the button started a real run.
  u->updating = true;
  u->updateDone = false;
  u->status->setText("Downloading");
  Modals modals({[&](QWidget* d) {
    // Ticked but not saved, so the checks below can tell a dropped change from one that verify
    // stored while closing the dialog.
    control<QCheckBox>(d, "multi")->setChecked(true);
    click(d, "verify");
  }});
  settings(modals);
  EXPECT_THAT(modals.boxes, IsEmpty());
  EXPECT_EQ(u->status->text(), "Downloading");
  EXPECT_TRUE(u->waitForUpdates(std::chrono::milliseconds(0))) << "no run was started";
  EXPECT_FALSE(u->multi) << "unsaved changes are dropped";
  EXPECT_FALSE(fs::exists(preferences().path())) << "nothing was stored";
}

TEST_F(SettingsTest, CleanAndUninstallRefuseDuringARun) {
  copied();
  // Set after copied(), which marks the run as done.
  u->updating = true;
  u->updateDone = false;
  const auto before = listing(game());
  for (auto [button, title] : {std::pair{"clean", "Remove unused files"},
                               std::pair{"uninstall", "Uninstall game"}}) {
    Modals modals({pressInDialog(button), press(QMessageBox::Ok)});
    settings(modals);
    ASSERT_EQ(modals.boxes.size(), 1u) << button;
    EXPECT_EQ(modals.boxes[0].title, title);
    EXPECT_EQ(modals.boxes[0].text, waitMessage);
  }
  EXPECT_EQ(listing(game()), before);
}

// Both buttons are pressed in one opening of the dialog. Each question gets its No inside its own
// click(), so the second press has to find the dialog still open.
TEST_F(SettingsTest, NoToEitherConfirmationChangesNothing) {
  copied();
  const auto before = listing(game());
  QDialog* dialog = nullptr;
  Modals modals({[&](QWidget* d) {
                   // Kept to check who owns the boxes after the dialog has closed; it is compared
                   // as an address and not followed.
                   dialog = qobject_cast<QDialog*>(d);
                   click(d, "clean");
                   click(d, "uninstall");
                   EXPECT_TRUE(d->isVisible()) << "the dialog stays open";
                   click(d, "cancel");
                 },
                 press(QMessageBox::No), press(QMessageBox::No)});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 2u);
  EXPECT_EQ(modals.boxes[0].title, "Remove unused files");
  EXPECT_EQ(modals.boxes[0].text,
            "Delete files that aren't part of the current game version?\n\nYour settings and the "
            "launcher are kept.");
  EXPECT_EQ(modals.boxes[1].title, "Uninstall game");
  EXPECT_EQ(modals.boxes[1].text,
            "Remove all game files from this PC?\n\nThe launcher stays so you can reinstall "
            "later. This cannot be undone.");
  for (const Box& b : modals.boxes) {
    EXPECT_EQ(b.icon, QMessageBox::Question);
    // With No as the default, pressing Enter without reading deletes nothing.
    EXPECT_EQ(b.defaultButton, QMessageBox::No);
    EXPECT_EQ(b.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(b.owner, dialog);
  }
  EXPECT_EQ(listing(game()), before);
}

// The first pass on a fresh install must find nothing, which shows that the installed files are
// kept; then one file that is not part of the game is added. In each pass boxes[0] is the question
// and boxes[1] the result.
TEST_F(SettingsTest, RemoveUnusedCountsWhatItRemoved) {
  installed();
  Modals nothing({pressInDialog("clean"), press(QMessageBox::Yes), press(QMessageBox::Ok)});
  settings(nothing);
  ASSERT_EQ(nothing.boxes.size(), 2u);
  EXPECT_EQ(nothing.boxes[1].title, "Remove unused files");
  EXPECT_EQ(nothing.boxes[1].text, "Removed 0 unused file(s), freed 0 MB.");
  EXPECT_EQ(nothing.boxes[1].owner, u->mw);

  const std::string stray = file("ressystem/stray.bin");
  // 2,000,000 bytes must be told as 2 MB; dividing by 1,048,576 and cutting off the rest would
  // give 1.
  e2e::writeFile(stray, std::string(2'000'000, 'x'));
  Modals one({pressInDialog("clean"), press(QMessageBox::Yes), press(QMessageBox::Ok)});
  settings(one);
  ASSERT_EQ(one.boxes.size(), 2u);
  EXPECT_EQ(one.boxes[1].text, "Removed 1 unused file(s), freed 2 MB.");
  EXPECT_FALSE(fs::exists(stray));
}

TEST_F(SettingsTest, RemoveUnusedFromADocumentThatIsNoManifestDeletesNothing) {
  installed();
  const auto before = listing(game());
  // Changed after the install, which needs the real manifest. The answer is valid JSON with status
  // 200, so it gets as far as the manifest's own checks; taken as an empty file list, it would
  // make the whole game look unused.
  server->setAnswer(std::string(devserver::ManifestPath), 200, "{}");
  Modals modals({pressInDialog("clean"), press(QMessageBox::Yes), press(QMessageBox::Ok)});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 2u);
  EXPECT_EQ(modals.boxes[1].title, "Remove unused files");
  EXPECT_EQ(modals.boxes[1].text, "Could not fetch the file list: manifest: no version");
  EXPECT_EQ(listing(game()), before);
}

TEST_F(SettingsTest, RemoveUnusedAndUninstallTellWhatTheyCouldNotRemove) {
  installed();
  // Written before the lock, since an immutable file cannot be written to. The immutable flag also
  // stops root, whom permission bits would not.
  e2e::writeFile(file("ressystem/locked.bin"), "locked");
  e2e::writeFile(file("ressystem/stray.bin"), std::string(2'000'000, 'x'));
  ::quelta::testing::ImmutableFile locked(file("ressystem/locked.bin"));
  if (!locked.ok()) GTEST_SKIP() << "no immutable files here";

  Modals clean({pressInDialog("clean"), press(QMessageBox::Yes), press(QMessageBox::Ok)});
  settings(clean);
  ASSERT_EQ(clean.boxes.size(), 2u);
  EXPECT_EQ(clean.boxes[1].title, "Remove unused files");
  // One failure must not end the work: the stray file is removed and counted, and the locked one
  // is told apart with its path and reason.
  EXPECT_EQ(clean.boxes[1].text,
            "Removed 1 unused file(s), freed 2 MB.\n\n"
            "Could not remove 1 file(s): ressystem/locked.bin: operation not permitted.");
  EXPECT_FALSE(fs::exists(file("ressystem/stray.bin")));
  EXPECT_TRUE(fs::exists(file("ressystem/locked.bin")));

  Modals uninstall({pressInDialog("uninstall"), press(QMessageBox::Yes), press(QMessageBox::Ok)});
  settings(uninstall);
  ASSERT_EQ(uninstall.boxes.size(), 2u);
  EXPECT_EQ(uninstall.boxes[1].title, "Uninstall game");
  // Uninstall names the top-level entry, ressystem, where the clean named the file inside it. The
  // number of removed items depends on the installed files, so the pattern takes any digits and
  // commas.
  EXPECT_THAT(uninstall.boxes[1].text,
              MatchesRegex("Uninstalled the game \\([0-9,]+ item\\(s\\) removed\\)\\.\n"
                           "Start the launcher again to reinstall\\.\n\n"
                           "Could not remove 1 item\\(s\\): ressystem: operation not permitted\\."));
  EXPECT_TRUE(fs::exists(file("ressystem/locked.bin")));
  EXPECT_EQ(u->status->text(), "Game removed - restart the launcher to reinstall");
}

TEST_F(SettingsTest, TheBusyBoxKeepsTheWindowAnsweringAndCancelEndsTheAction) {
  std::string portFile = work.file("port");
  // A server of its own, frozen with SIGSTOP once its port is known. The system still accepts
  // connections on its listening socket but no answer comes, so the fetch hangs instead of failing
  // and the busy box stays up.
  auto stopped = ::quelta::testing::Subprocess::start(
      {::quelta::testing::programPath("lumo-devserver"), "--no-tls", "--quiet", "--port-file",
       portFile},
      {});
  ASSERT_TRUE(stopped.has_value());
  ASSERT_TRUE(waitUntil([&] { return !work.read("port").empty(); }, std::chrono::seconds(10)));
  std::string port = work.read("port");
  while (!port.empty() && std::isspace(static_cast<unsigned char>(port.back()))) port.pop_back();
  (*stopped)->signal(SIGSTOP);
  // Set before copied(), which builds the window and hands this address to its application object.
  manifestURL = "http://127.0.0.1:" + port + "/launcher/manifest.json";
  copied();
  e2e::writeFile(file("reslauncher/settings.ini"), "[SETTINGS]\nCVERSION=1\n");
  const auto before = listing(game());

  Modals modals({pressInDialog("clean"), press(QMessageBox::Yes)});
  bool answered = false;
  modals.onBusy = [&](QWidget* w) {
    auto* busy = qobject_cast<QProgressDialog*>(w);
    EXPECT_EQ(busy->labelText(), "Fetching the file list...");
    EXPECT_EQ(busy->windowTitle(), "Remove unused files");
    // The call is posted from another thread, which is joined before the wait begins. The flag
    // then turns true only if posted work is run while the busy box is open.
    std::atomic<bool> probed{false};
    std::thread([&] { u->post([&] { probed = true; }); }).join();
    answered = waitUntil([&] { return probed.load(); }, std::chrono::seconds(2));
    u->mw->repaint();
    busy->findChild<QPushButton*>()->click();
  };
  settings(modals);
  EXPECT_TRUE(answered) << "the window thread ran posted work under the busy box";
  ASSERT_EQ(modals.boxes.size(), 1u) << "no result after Cancel";
  EXPECT_EQ(listing(game()), before);
  (*stopped)->signal(SIGCONT);
}

TEST_F(SettingsTest, AfterUninstallTheWindowStaysInTheGameRemovedState) {
  installed();
  // Name and password are filled in so that Play is enabled first; when it is disabled later, that
  // is the work of the uninstall and not of empty fields.
  QTest::keyClicks(u->username, "ada");
  QTest::keyClicks(u->password, "secret");
  ASSERT_TRUE(u->playEnabled);
  Modals modals({pressInDialog("uninstall"), press(QMessageBox::Yes), press(QMessageBox::Ok)});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 2u);
  EXPECT_EQ(modals.boxes[1].title, "Uninstall game");
  // MatchesRegex has to match the whole text, so an added paragraph about items that could not be
  // removed would fail here.
  EXPECT_THAT(modals.boxes[1].text,
              MatchesRegex("Uninstalled the game \\([0-9,]+ item\\(s\\) removed\\)\\.\n"
                           "Start the launcher again to reinstall\\."));
  EXPECT_EQ(u->status->text(), "Game removed - restart the launcher to reinstall");
  EXPECT_FALSE(u->playEnabled);
  EXPECT_FALSE(fs::exists(file("Client.exe")));

  // No Cancel after the press: verify has to close the dialog by itself, with no box and no new
  // run.
  Modals verify({[&](QWidget* d) { click(d, "verify"); }});
  settings(verify);
  EXPECT_THAT(verify.boxes, IsEmpty());
  EXPECT_FALSE(u->updating);

  Modals pack({[&](QWidget* d) {
                 control<QCheckBox>(d, ("pack:" + std::string(e2e::PackID)).c_str())
                     ->setChecked(true);
                 click(d, "save");
               }});
  // The save may open more than one box, so Ok also answers those beyond the listed handler, and
  // only the text of the last one is compared.
  pack.otherwise = press(QMessageBox::Ok);
  settings(pack);
  ASSERT_FALSE(pack.boxes.empty());
  EXPECT_EQ(pack.boxes.back().text,
            "Wait for the update to finish, then change " + std::string(e2e::PackName) + ".");
  EXPECT_FALSE(preferences().PackEnabled(std::string(e2e::PackID)));
}

}  // namespace
}  // namespace quelta::gui
