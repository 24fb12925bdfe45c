// The settings dialog's Wine section with stand-in runners: the runners with their versions
// (a broken one shown and not choosable), the runner and wrappers stored with "Save", and the
// prefix reset, which keeps the old prefix as a backup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtGui/QStandardItemModel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSpinBox>
#include <sys/stat.h>

#include "core/files.hpp"
#include "settings_fixture.hpp"
#include "wine/settings.hpp"

namespace quelta::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace testing;

// Gives the dialog three runners made of shell scripts: a system one and b, which report a
// version, and c, which fails. Data folder and prefix lie in the test's work folder.
class WineSettingsTest : public SettingsTest {
 protected:
  void SetUp() override {
    // The base goes first, so that nothing it sets can replace the variables set below.
    SettingsTest::SetUp();
    env.set("XDG_DATA_HOME", work.file("data")).unset("WINEPREFIX");
    env.set("QUELTA_WINE", runner("system/bin/wine", "echo 'wine-8.0 (system)'"));
    runner("data/LumoQuelta/runners/b/bin/wine", "echo 'wine-9.5 (B)'");
    // Fails when asked for its version, which is what makes the dialog call it broken.
    runner("data/LumoQuelta/runners/c/bin/wine", "exit 1");
  }
  // Writes an executable script and returns its path. The answer is a shell command that runs only
  // for --version: an echo falls through to the final exit 0, while "exit 1" ends the script at
  // once with that status.
  std::string runner(const std::string& rel, const std::string& answer) {
    std::string path = work.write(rel, "#!/bin/sh\nif [ \"$1\" = --version ]; then " + answer + "; fi\nexit 0\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Reads the file anew on each call. If nothing can be loaded it gives the defaults, so a missing
  // save shows up as a failed comparison.
  wine::Settings stored() const {
    return wine::SettingsFile(configDir()).Load("production").value_or(wine::Settings{});
  }
};

TEST_F(WineSettingsTest, TheChosenRunnerAndTheWrappersAreStoredWithSave) {
  copied();
  Modals modals({[&](QWidget* d) {
    auto* runners = control<QComboBox>(d, "wineRunner");
    // Each entry is the runner's name with its reported version in brackets. The versions here
    // contain brackets of their own, hence the double ones.
    EXPECT_THAT(items(runners), ElementsAre("system (wine-8.0 (system))", "b (wine-9.5 (B))", "c (broken)"));
    EXPECT_EQ(runners->currentIndex(), 0);
    auto* model = qobject_cast<QStandardItemModel*>(runners->model());
    EXPECT_FALSE(model->item(2)->isEnabled()) << "a broken runner cannot be chosen";
    EXPECT_THAT(runners->itemData(2, Qt::ToolTipRole).toString().toStdString(), HasSubstr("--version: exit status 1"));
    // Made first because saving a picture does not create its folder.
    fs::create_directories(QUELTA_SCREENSHOT_DIR);
    EXPECT_TRUE(d->grab().save(QStringLiteral(QUELTA_SCREENSHOT_DIR "/settings-wine.png")));

    runners->setCurrentIndex(1);
    control<QCheckBox>(d, "gamemode")->setChecked(true);
    control<QCheckBox>(d, "gamescope")->setChecked(true);
    control<QSpinBox>(d, "gamescopeWidth")->setValue(1280);
    control<QSpinBox>(d, "gamescopeHeight")->setValue(720);
    // Each line is one argument. The third has a space, quotes and shell syntax, and must come
    // back as a single unchanged argument, neither split nor expanded.
    control<QPlainTextEdit>(d, "ownWrapper")->setPlainText("taskset\n-c\n$(id); 'two words'");
    click(d, "save");
  }});
  settings(modals);
  EXPECT_THAT(modals.boxes, IsEmpty());
  wine::Settings s = stored();
  // Stored is the runner's folder name, not the text shown in the list.
  EXPECT_EQ(s.Runner, "b");
  EXPECT_TRUE(s.GameMode);
  // Never ticked above, so it must stay off while its neighbours are stored.
  EXPECT_FALSE(s.MangoHud);
  EXPECT_TRUE(s.Scope.On);
  EXPECT_EQ(s.Scope.Width, 1280);
  EXPECT_EQ(s.Scope.Height, 720);
  EXPECT_THAT(s.Wrapper, ElementsAre("taskset", "-c", "$(id); 'two words'"));

  // Opened again, it shows what was stored; Cancel changes nothing.
  Modals again({[&](QWidget* d) {
    EXPECT_EQ(control<QComboBox>(d, "wineRunner")->currentIndex(), 1);
    EXPECT_TRUE(control<QCheckBox>(d, "gamemode")->isChecked());
    EXPECT_EQ(control<QPlainTextEdit>(d, "ownWrapper")->toPlainText().toStdString(), "taskset\n-c\n$(id); 'two words'");
    control<QCheckBox>(d, "gamemode")->setChecked(false);
    click(d, "cancel");
  }});
  settings(again);
  EXPECT_TRUE(stored().GameMode);
}

TEST_F(WineSettingsTest, AResetMovesThePrefixToABackupAtOnceAfterAsking) {
  copied();
  // A file with known content inside the prefix, to be found again in the backup.
  work.write("data/LumoQuelta/wine/drive_c/save.dat", "my character");
  // The first handler is still inside its click on the reset while the next two answer the
  // question and the result.
  Modals modals({[&](QWidget* d) {
                   click(d, "resetPrefix");  // returns once both boxes are answered
                   click(d, "cancel");
                 },
                 press(QMessageBox::Yes), press(QMessageBox::Ok)});
  settings(modals);
  // The texts of the first two boxes are read below, so fewer must end the test here.
  ASSERT_GE(modals.boxes.size(), 2u);
  EXPECT_THAT(modals.boxes[0].text, HasSubstr("Nothing is deleted"));
  EXPECT_THAT(modals.boxes[1].text, HasSubstr("The prefix was moved to " + work.file("data/LumoQuelta/wine.backup-")));
  // The old path must be gone although the dialog was cancelled: the reset does not wait for
  // "Save" and is not undone by "Cancel".
  EXPECT_FALSE(fs::exists(work.file("data/LumoQuelta/wine")));
  // The end of the backup's name is not known beforehand, so the folder is searched by the start
  // of the name.
  std::vector<std::string> backups;
  for (const auto& e : fs::directory_iterator(work.file("data/LumoQuelta")))
    if (e.path().filename().string().starts_with("wine.backup-")) backups.push_back(e.path().string());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(*files::readFile(backups[0] + "/drive_c/save.dat"), "my character");
}

}  // namespace
}  // namespace quelta::gui
