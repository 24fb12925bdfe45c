// The server section and the optional packs of the settings dialog: when the choice shows,
// what a switch does with and without a running client (a real restart through a recording
// launcher file), and pack changes fetched or removed by the pack update run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "core/files.hpp"
#include "mco/mco.hpp"
#include "qxd9/qxd9.hpp"
#include "settings_fixture.hpp"
#include "support/read_only_mount.hpp"

namespace quelta::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace testing;
using quelta::testing::ReadOnlyMount;

// The folder's problems but the graphics options file, which follows the pack's choice.
std::vector<std::string> problems(const std::string& game, const manifest::Manifest& m,
                                  const std::vector<std::string>& packs = {}) {
  // In the pack test the list holds the pack's ID after it was switched on and is left empty after
  // it was switched off.
  std::vector<std::string> out;
  for (auto& p : e2e::folderProblems(game, m, packs))
    if (!p.starts_with("QXD9.ini:")) out.push_back(p);
  return out;
}

// The object name under which the dialog's check box for the pack is looked up: "pack:" followed
// by the pack's ID.
const std::string packBox = "pack:" + std::string(e2e::PackID);
// This text and the next are compared word for word with the label, so a changed wording in the
// dialog must be changed here too.
const std::string liveText = "Live server: the real game, your characters and progress.";
const std::string testText =
    "Test server: try new patches before they go live. Separate accounts and characters, data "
    "may be wiped, bugs expected. Your live account and characters are not affected.";

// Adds to the settings fixture a launcher file that leaves a trace when it is started, and a
// handler that picks the test server. Tests that expect no restart set up the recorder as well, so
// that a wrong restart would leave its file behind.
class ServerTest : public SettingsTest {
 protected:
  // The running executable is the launcher file of an "AppImage" that records how it was
  // started, so the restart starts the recorder.
  void recordRestarts() {
    recorder = work.file("recorder.sh");
    // The script writes to restart.tmp and then renames it, so "restarted" appears only once the
    // whole environment is in it. A test that polls for the file never reads half of it.
    e2e::writeFile(recorder, "#!/bin/sh\nenv > '" + work.file("restart.tmp") + "'\nmv '" +
                                 work.file("restart.tmp") + "' '" + work.file("restarted") + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    env.set("APPIMAGE", recorder).set("APPDIR", fs::read_symlink("/proc/self/exe").parent_path());
  }
  // The restarted process runs on its own, so its file may come well after the dialog has closed.
  // This waits up to ten seconds and returns false if it never came.
  bool restarted() {
    return waitUntil([&] { return fs::exists(work.file("restarted")); }, std::chrono::seconds(10));
  }
  // Returns the answer to the settings dialog, which runs later, when the dialog is open. That is
  // why tickPack is captured by value. Index 1 is the test server in both the two-entry and the
  // three-entry list.
  Modals::Handler chooseTestServer(bool tickPack = false) {
    return [this, tickPack](QWidget* d) {
      control<QComboBox>(d, "server")->setCurrentIndex(1);
      if (tickPack) control<QCheckBox>(d, packBox.c_str())->setChecked(true);
      click(d, "save");
    };
  }
  // Path of the recording script, kept so that a test can take away its right to run.
  std::string recorder;
};

TEST_F(ServerTest, ShowsTheThreeServersInDeveloperModeAndTheDescriptionFollowsTheChoice) {
  // TestServerOpen is not set by this test: developer mode alone has to bring up all three
  // entries.
  env.set("QUELTA_DEV", "1");
  copied();
  Modals modals({[&](QWidget* d) {
    auto* server = control<QComboBox>(d, "server");
    auto* description = control<QLabel>(d, "serverDescription");
    EXPECT_THAT(items(server),
                ElementsAre("Live server", "Test server", "Dev (lumo-dev.invalid, VPN)"));
    EXPECT_EQ(server->currentIndex(), 0);
    EXPECT_EQ(description->text().toStdString(), liveText);
    // The description has to change with the selection itself, before anything is saved.
    server->setCurrentIndex(1);
    EXPECT_EQ(description->text().toStdString(), testText);
    server->setCurrentIndex(2);
    EXPECT_EQ(description->text().toStdString(),
              "Dev server (lumo-dev.invalid): development only, needs the VPN.");
    click(d, "cancel");
  }});
  settings(modals);
  // The dialog was cancelled with the third entry selected, so the stored choice must still be the
  // default.
  EXPECT_EQ(preferences().Load().Environment, config::Production);
}

TEST_F(ServerTest, AnOpenTestServerShowsTwoChoices) {
  copied();
  u->app->Config.TestServerOpen = true;
  Modals modals({[&](QWidget* d) {
    EXPECT_THAT(items(control<QComboBox>(d, "server")), ElementsAre("Live server", "Test server"));
    click(d, "cancel");
  }});
  settings(modals);
}

TEST_F(ServerTest, ASwitchWithNoClientRestartsTheLauncherAndClosesTheWindow) {
  copied();
  recordRestarts();
  u->app->Config.TestServerOpen = true;
  // The handlers answer the windows in the order they open: first the settings dialog, then the
  // message box. Only message boxes are counted in boxes, so two handlers leave one entry.
  Modals modals({chooseTestServer(), press(QMessageBox::Ok)});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 1u);
  EXPECT_EQ(modals.boxes[0].text, "The launcher will restart to switch to the Test server.");
  EXPECT_EQ(preferences().Load().Environment, config::Staging);
  ASSERT_TRUE(restarted());
  // The file holds the environment of the started process. If it cannot be read, the empty text
  // fails the match.
  EXPECT_THAT(files::readFile(work.file("restarted")).value_or(""), HasSubstr("QUELTA_LAUNCHER_RESTART="));
  EXPECT_FALSE(u->mw->isVisible()) << "the window closed, which ends the process";
}

TEST_F(ServerTest, AFailedRestartKeepsTheLauncherRunningWithTheServerStored) {
  copied();
  recordRestarts();
  // Replaces the full owner rights set by recordRestarts. Without any execute bit even root cannot
  // start the file, so the restart fails for every user.
  fs::permissions(recorder, fs::perms::owner_read | fs::perms::owner_write);  // cannot run
  u->app->Config.TestServerOpen = true;
  // The first OK answers the announcement of the restart, the second the message that it has to be
  // done by hand.
  Modals modals({chooseTestServer(), press(QMessageBox::Ok), press(QMessageBox::Ok)});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 2u);
  EXPECT_EQ(modals.boxes[1].text, "The server changes when you restart the launcher.");
  EXPECT_EQ(modals.boxes[1].title, "Settings");
  // The choice is stored although the restart failed, which is what makes the advice in the second
  // box true.
  EXPECT_EQ(preferences().Load().Environment, config::Staging);
  EXPECT_TRUE(u->mw->isVisible());
}

TEST_F(ServerTest, ASwitchThatCannotBeStoredIsToldAndDoesNotRestart) {
  copied();
  recordRestarts();
  u->app->Config.TestServerOpen = true;
  // A read-only mount also stops root from writing, which plain permission bits would not.
  ReadOnlyMount locked(configDir());
  if (!locked.ok()) GTEST_SKIP() << "mounting needs root";
  Modals modals({chooseTestServer(), press(QMessageBox::Ok)});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 1u);
  EXPECT_THAT(modals.boxes[0].text, ::testing::StartsWith("Could not save the environment: "));
  // Leaves out the first letter, so that both "Read-only" and "read-only" match.
  EXPECT_THAT(modals.boxes[0].text, HasSubstr("ead-only"));
  EXPECT_EQ(preferences().Load().Environment, config::Production);
  EXPECT_FALSE(fs::exists(work.file("restarted")));
  EXPECT_TRUE(u->mw->isVisible());
}

TEST_F(ServerTest, ASwitchWithAClientRunningIsStoredAndAsksForARestart) {
  copied();
  recordRestarts();
  u->app->Config.TestServerOpen = true;
  // A reserved slot is enough to count as a running client; no process is started for it. It has
  // to be held until the checks are done.
  auto slot = u->app->Clients->Reserve("ada", true);
  ASSERT_TRUE(slot.has_value());
  Modals modals({chooseTestServer(), press(QMessageBox::Ok)});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 1u);
  EXPECT_EQ(modals.boxes[0].text, "Restart the launcher to switch to the Test server.");
  EXPECT_EQ(preferences().Load().Environment, config::Staging);
  EXPECT_TRUE(u->mw->isVisible());
  // Gives a wrongly started recorder 300 ms to leave its file before its absence is checked.
  testing::spin(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(work.file("restarted")));
  (*slot)->Release();
}

TEST_F(ServerTest, AServerAndAPackChangeInOneSaveRestartWithoutAPackUpdate) {
  installed();
  recordRestarts();
  u->app->Config.TestServerOpen = true;
  // Passing true ticks the pack in the same save as the server change.
  Modals modals({chooseTestServer(true), press(QMessageBox::Ok)});
  settings(modals);
  ASSERT_TRUE(restarted());
  // The pack choice has to be stored even though this process does not fetch the pack.
  EXPECT_TRUE(preferences().PackEnabled(std::string(e2e::PackID)));
  EXPECT_FALSE(u->updating) << "no pack update";
  EXPECT_TRUE(u->updateDone);
}

TEST_F(ServerTest, APackChangeDuringAnUpdateWaitsWhileTheOtherChoicesAreStored) {
  copied();
  manifest::Manifest m;
  // One pack of 3'000'000 bytes without files, enough for the dialog to offer it. The size is
  // expected as "3 MB", so a megabyte counts as 1'000'000 bytes here.
  m.Optional = {{std::string(e2e::PackID), std::string(e2e::PackName),
              std::string(e2e::PackDescription), "1.0", 3'000'000, {}}};
  u->app->noteManifest(&m);
  // The two flags only pretend that an update is running, so it cannot end while the dialog is
  // open.
  u->updating = true;
  u->updateDone = false;
  Modals modals({[&](QWidget* d) {
                   auto* pack = control<QCheckBox>(d, packBox.c_str());
                   EXPECT_EQ(pack->text().toStdString(), e2e::PackName);
                   bool described = false;
                   // The description is searched among all labels of the dialog; one exact match
                   // is enough.
                   for (auto* l : d->findChildren<QLabel*>())
                     described |= l->text().toStdString() ==
                                  "3 MB - " + std::string(e2e::PackDescription);
                   EXPECT_TRUE(described) << "the size and the description under the box";
                   // Four choices go into one save, and only this one has to wait for the update.
                   pack->setChecked(true);
                   control<QCheckBox>(d, "multi")->setChecked(true);
                   control<QComboBox>(d, "quality")->setCurrentText("Ultra");
                   control<QCheckBox>(d, "fullscreen")->setChecked(false);
                   click(d, "save");
                 },
                 press(QMessageBox::Ok)});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 1u);
  EXPECT_EQ(modals.boxes[0].text,
            "Wait for the update to finish, then change " + std::string(e2e::PackName) + ".");
  EXPECT_FALSE(preferences().PackEnabled(std::string(e2e::PackID)));
  // The box "multi" is the reverse of the stored value: ticked means SingleClient is false.
  EXPECT_FALSE(preferences().Load().SingleClient);
  EXPECT_EQ(qxd9::Load(game()).settings.Quality, "Ultra");
  EXPECT_FALSE(mco::Load(game()).mode.Fullscreen);
}

TEST_F(ServerTest, APackSwitchedOnIsDownloadedAndSwitchedOffIsRemoved) {
  manifest::Manifest m = installed();
  Modals on({[&](QWidget* d) {
    auto* pack = control<QCheckBox>(d, packBox.c_str());
    EXPECT_FALSE(pack->isChecked());
    pack->setChecked(true);
    click(d, "save");
  }});
  settings(on);
  EXPECT_THAT(on.boxes, IsEmpty());
  // Looked at before waitForRun, while the run started by the save is still at its beginning.
  EXPECT_EQ(u->status->text(), "Checking for updates...");
  EXPECT_TRUE(u->updating);
  // The run must have ended before the folder is compared, and before the dialog opens again,
  // since a pack change during an update is refused.
  waitForRun();
  EXPECT_THAT(problems(game(), m, {std::string(e2e::PackID)}), IsEmpty());

  Modals off({[&](QWidget* d) {
    auto* pack = control<QCheckBox>(d, packBox.c_str());
    EXPECT_TRUE(pack->isChecked());
    pack->setChecked(false);
    click(d, "save");
  }});
  settings(off);
  waitForRun();
  EXPECT_THAT(problems(game(), m), IsEmpty());
  const manifest::Pack* pack = m.Pack(e2e::PackID);
  ASSERT_NE(pack, nullptr);
  // An empty file list would let the loop below pass without checking anything.
  ASSERT_FALSE(pack->Files.empty());
  for (const auto& e : pack->Files) {
    // The kept files are recognised by their base name, whatever folder the manifest puts them in.
    if (app::keptPackFile(files::baseName(e.Path))) continue;  // the pack's own settings stay
    EXPECT_FALSE(fs::exists(files::joinManifestPath(game(), e.Path))) << e.Path;
  }
}

TEST_F(ServerTest, TheReShadePackTickedWithResetInOneSaveEndsWithReShadeOn) {
  installed();
  ASSERT_TRUE(qxd9::Installed(game()));
  Modals modals({[&](QWidget* d) {
    // The reset comes first and the tick second, so the values put back by the reset must not win
    // over the pack chosen after it.
    click(d, "reset");
    control<QCheckBox>(d, packBox.c_str())->setChecked(true);
    click(d, "save");
  }});
  settings(modals);
  // Read before waitForRun: the setting has to be there when the save returns, not only after the
  // pack run.
  EXPECT_TRUE(qxd9::Load(game()).settings.ReShade);
  waitForRun();
}

}  // namespace
}  // namespace quelta::gui
