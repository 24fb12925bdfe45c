// The settings dialog driven like a player would: its controls, the message boxes of a save,
// and what ends up in the game folder and in launcher.json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtGui/QScreen>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtTest/QTest>
#include <map>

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

// The UTF-8 bytes of U+00D7, the multiplication sign, between spaces. toStdString() gives UTF-8
// too, so "1600" and "1200" joined by this compare byte for byte with the resolution label.
const std::string times = " \xC3\x97 ";

std::string readFile(const std::string& path) { return files::readFile(path).value_or(""); }

// Maps each file's path to its whole contents, so two snapshots differ when a file was added,
// removed or changed. Directories are left out, and a file rewritten with the same bytes counts as
// unchanged.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().string()] = readFile(e.path().string());
  return out;
}

std::string current(const QComboBox* c) { return c->currentText().toStdString(); }

const std::string notInstalled =
    "Resolution and fullscreen live in a game file, so they can only be saved once the game has "
    "finished downloading.";

// The checks run in the handler, while the dialog is open. The snapshot is taken before settings()
// opens the dialog, so it covers the opening as well as the Escape.
TEST_F(SettingsTest, ShowsTheGameRowsMaintenanceAndButtonsWithTheirTextsAndKeys) {
  copied();
  Modals modals({[&](QWidget* w) {
    auto* d = qobject_cast<QDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Settings");
    EXPECT_EQ(d->parentWidget(), u->mw);
    EXPECT_EQ(d->layout()->contentsMargins(), QMargins(14, 12, 14, 12));
    EXPECT_EQ(d->layout()->spacing(), 8);
    EXPECT_GE(d->width(), 300);
    EXPECT_TRUE(control<QWidget>(d, "quality")->isVisible()) << "the demo game has the wrapper";
    EXPECT_EQ(control<QComboBox>(d, "quality")->toolTip(),
              "Smoother edges and sharper textures; higher costs FPS");
    EXPECT_THAT(items(control<QComboBox>(d, "quality")),
                ElementsAre("Low", "Medium", "High", "Ultra"));
    EXPECT_THAT(items(control<QComboBox>(d, "fpsCounter")),
                ElementsAre("Off", "Compact", "Detailed"));
    EXPECT_EQ(items(control<QComboBox>(d, "uiScale")).front(), "Auto (for this screen)");
    EXPECT_EQ(items(control<QComboBox>(d, "uiScale"))[1], "100%");
    // Qt reads a single ampersand in a button's text as the mark of its shortcut key, so the text
    // holds two and the player sees one.
    EXPECT_EQ(control<QPushButton>(d, "verify")->text(), "Verify && repair...");
    EXPECT_EQ(control<QPushButton>(d, "verify")->minimumWidth(), 118);
    EXPECT_TRUE(control<QPushButton>(d, "save")->isDefault());
    EXPECT_EQ(d->findChild<QWidget*>("serverGroup"), nullptr)
        << "live server, no developer mode, test server closed";
    // Tab goes top to bottom and ends at Save.
    std::vector<std::string> order;
    // The focus chain is a ring: the walk starts at the resolution box and ends on coming back to
    // it. Widgets that Tab skips or that have no name of their own are passed over, and the limit
    // of 40 names ends a walk that misses its start.
    QWidget* at = control<QWidget>(d, "resolution");
    do {
      // A spin box's own line edit ("qt_spinbox_lineedit") takes its focus.
      if ((at->focusPolicy() & Qt::TabFocus) && !at->objectName().isEmpty() && !at->objectName().startsWith("qt_"))
        order.push_back(at->objectName().toStdString());
      at = at->nextInFocusChain();
    } while (at != nullptr && at->objectName() != "resolution" && order.size() < 40);
    EXPECT_THAT(order, ElementsAre("resolution", "fullscreen", "quality", "uiScale", "vsync",
                                   "fpsCounter", "reset", "multi", "language", "verify", "clean",
                                   "uninstall", "showLog", "exportDiagnostics", "debugLog",
                                   "wineRunner", "winecfg", "stopWine", "resetPrefix",
                                   "gamemode", "mangohud", "gamescope", "gamescopeWidth", "gamescopeHeight",
                                   "ownWrapper", "cancel", "save"));
    QRect shown = d->frameGeometry();
    EXPECT_LE(std::abs(shown.center().x() - u->mw->frameGeometry().center().x()), 2);
    QTest::keyClick(d, Qt::Key_Escape);
  }});
  const auto before = snapshot(game());
  settings(modals);
  EXPECT_THAT(modals.boxes, IsEmpty());
  EXPECT_EQ(snapshot(game()), before) << "Escape cancels";
}

TEST_F(SettingsTest, TheDialogOpensCentredOverTheWindowAndKeepsWithinTheScreen) {
  copied();
  const QRect screen = u->mw->screen()->availableGeometry();
  struct Case {
    const char* where;
    QPoint windowAt;
    bool centred;  // room around the window: the dialog needs no move to stay on the screen
  };
  // The last two cases leave part of the window off the screen: with right() at 1919, the second
  // puts its left edge at 1769. Centring there would push the dialog out too, so only the screen
  // limit is checked.
  for (const Case& c :
       {Case{"in the middle", {500, 250}, true},
        Case{"past the bottom right", {screen.right() - 150, screen.bottom() - 80}, false},
        Case{"past the top left", {-600, -500}, false}}) {
    SCOPED_TRACE(c.where);
    u->mw->move(c.windowAt);
    // Filled in before Cancel, while the dialog is still shown. If the handler does not run it
    // stays a null rectangle, for which QRect::contains() is false, so the screen check fails.
    QRect placed;
    Modals modals({[&](QWidget* d) {
      placed = d->frameGeometry();
      click(d, "cancel");
    }});
    settings(modals);
    EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width()
                                         << "x" << placed.height();
    // The length is the sum of both distances: one pixel of rounding in one direction passes, one
    // in each direction makes 2 and fails.
    if (c.centred) {
      EXPECT_LE((placed.center() - u->mw->frameGeometry().center()).manhattanLength(), 1);
    }
  }
}

// The mode goes through the dialog untouched: stored, shown, saved and loaded again. It is added
// to the table's entries, hence the count of one more, and a save that fell back to a listed mode
// would fail the last check.
TEST_F(SettingsTest, AStoredModeOutsideTheTableStandsFirstAndIsWrittenBackUnchanged) {
  copied();
  ASSERT_FALSE(mco::Save(game(), 1600, 1200, false));
  Modals modals({[&](QWidget* d) {
    auto* resolution = control<QComboBox>(d, "resolution");
    EXPECT_EQ(resolution->itemText(0).toStdString(), "1600" + times + "1200");
    EXPECT_EQ(resolution->currentIndex(), 0);
    EXPECT_EQ(resolution->count(), static_cast<int>(mco::Resolutions.size()) + 1);
    EXPECT_FALSE(control<QCheckBox>(d, "fullscreen")->isChecked());
    click(d, "save");
  }});
  settings(modals);
  EXPECT_THAT(modals.boxes, IsEmpty());
  mco::Loaded after = mco::Load(game());
  EXPECT_EQ(after.mode, (mco::Mode{1600, 1200, false}));
}

// The first handler answers the dialog, the second the box after it. The multi-client choice, the
// 150% size and settings.ini must be stored although the display mode cannot be.
TEST_F(SettingsTest, WithoutTheDisplayFileShowsFullHdFullscreenAndSaveKeepsTheRest) {
  copied();
  fs::remove(mco::Path(game()));
  Modals modals({[&](QWidget* d) {
                   EXPECT_EQ(current(control<QComboBox>(d, "resolution")), "1920" + times + "1080");
                   EXPECT_TRUE(control<QCheckBox>(d, "fullscreen")->isChecked());
                   control<QCheckBox>(d, "multi")->setChecked(true);
                   control<QComboBox>(d, "uiScale")->setCurrentText("150%");
                   click(d, "save");
                 },
                 press(QMessageBox::Ok)});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 1u);
  EXPECT_EQ(modals.boxes[0].title, "Settings");
  EXPECT_EQ(modals.boxes[0].text, notInstalled);
  EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(modals.boxes[0].owner, u->mw);
  EXPECT_FALSE(fs::exists(mco::Path(game()))) << "never created";
  // The stored flag has the opposite sense of the check box: multi ticked means SingleClient is
  // false.
  EXPECT_FALSE(preferences().Load().SingleClient);
  EXPECT_TRUE(u->multi);
  EXPECT_EQ(qxd9::Load(game()).settings.UIScale, 150);
  EXPECT_TRUE(fs::exists(file("reslauncher/settings.ini")));
}

// Scale is a factor: 1.10 is shown as 110%, while 0.5 gets a label without a number. Either entry
// is selected on opening, so a save without a change has to leave it alone.
TEST_F(SettingsTest, AnInterfaceSizeOffTheStepsStandsFirstAndSaveKeepsItInTheFile) {
  copied();
  struct Case {
    const char* scale;
    const char* label;
  };
  for (Case c : {Case{"1.10", "110%"}, Case{"0.5", "As set in QXD9.ini"}}) {
    SCOPED_TRACE(c.scale);
    const std::string ini = std::string("[Graphics]\nQuality=High\n[UIScale]\nScale=") + c.scale + "\n";
    e2e::writeFile(file("QXD9.ini"), ini);
    Modals modals({[&](QWidget* d) {
      auto* scale = control<QComboBox>(d, "uiScale");
      EXPECT_EQ(scale->itemText(0).toStdString(), c.label);
      EXPECT_EQ(scale->currentIndex(), 0);
      EXPECT_EQ(scale->itemText(1).toStdString(), "Auto (for this screen)");
      EXPECT_EQ(current(control<QComboBox>(d, "quality")), "High");
      click(d, "save");
    }});
    settings(modals);
    // Compared as whole text, so writing 1.10 back as 1.1 would fail here.
    EXPECT_EQ(readFile(file("QXD9.ini")), ini);
  }
}

// Reset changes only the controls until Save is pressed. The cancelled round comes first, because
// the second needs the Ultra file still in place to show that Save writes the defaults.
TEST_F(SettingsTest, ResetThenCancelChangesNoFileAndResetThenSaveWritesTheDefaults) {
  copied();
  e2e::writeFile(file("QXD9.ini"),
                 "[Graphics]\nQuality=Ultra\nVSync=1\nFpsCounter=1\n[UIScale]\nScale=1.50\n"
                 "[ReShade]\nEnabled=1\n");
  // Builds the handler for either ending. The button name is captured by value, since the
  // parameter is gone by the time the handler runs.
  auto reset = [&](const char* end) {
    return [&, end](QWidget* d) {
      click(d, "reset");
      EXPECT_EQ(current(control<QComboBox>(d, "quality")), "Low");
      EXPECT_FALSE(control<QCheckBox>(d, "vsync")->isChecked());
      EXPECT_EQ(current(control<QComboBox>(d, "fpsCounter")), "Off");
      // Reset leaves the interface size alone, so the 1.50 from the file is still 150% here and
      // after the save.
      EXPECT_EQ(current(control<QComboBox>(d, "uiScale")), "150%");
      click(d, end);
    };
  };
  const auto before = snapshot(game());
  const auto prefsBefore = snapshot(configDir());
  Modals cancelled({reset("cancel")});
  settings(cancelled);
  EXPECT_EQ(snapshot(game()), before);
  EXPECT_EQ(snapshot(configDir()), prefsBefore);

  Modals saved({reset("save")});
  settings(saved);
  EXPECT_THAT(saved.boxes, IsEmpty());
  qxd9::Settings s = qxd9::Load(game()).settings;
  // Labels and stored values differ: the quality shown as Low is stored as Off, and the counter's
  // Off as 0.
  EXPECT_EQ(s.Quality, "Off");
  EXPECT_FALSE(s.VSync);
  EXPECT_EQ(s.FpsCounter, 0);
  EXPECT_FALSE(s.ReShade);
  EXPECT_EQ(s.UIScale, 150);
  EXPECT_FALSE(s.UIAuto);
}

// Multi-client on, quality Ultra and 1280 x 720: one change for launcher.json, the graphics
// file and the display mode file.
void changeOneOfEachAndSave(QWidget* d) {
  control<QCheckBox>(d, "multi")->setChecked(true);
  control<QComboBox>(d, "quality")->setCurrentText("Ultra");
  // The text must match the label exactly, sign and spaces included: a combo box that is not
  // editable ignores a setCurrentText() that is not in its list.
  control<QComboBox>(d, "resolution")->setCurrentText("1280" + QString(" \u00D7 ") + "720");
  click(d, "save");
}

// Only the folder of launcher.json is locked, so that step fails while the graphics and display
// files can still be written. One box for three changes shows that the other two went through.
TEST_F(SettingsTest, AStorageErrorIsToldAndTheLaterStepsStillRun) {
  copied();
  ReadOnlyMount locked(configDir());
  if (!locked.ok()) GTEST_SKIP() << "mounting needs root";
  Modals modals({changeOneOfEachAndSave, press(QMessageBox::Ok)});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 1u);
  EXPECT_THAT(modals.boxes[0].text, ::testing::StartsWith("Could not save the setting: "));
  // Without its first letter the text matches both "Read-only" and "read-only".
  EXPECT_THAT(modals.boxes[0].text, HasSubstr("ead-only"));
  EXPECT_FALSE(u->multi) << "the state stays what is stored";
  EXPECT_EQ(qxd9::Load(game()).settings.Quality, "Ultra");
  EXPECT_EQ(mco::Load(game()).mode.Width, 1280);
}

TEST_F(SettingsTest,
       AReadOnlyGameFolderTellsEachGameFileThatWasNotSavedAndKeepsTheLauncherSetting) {
  copied();
  const auto before = snapshot(game());
  ReadOnlyMount locked(game());
  if (!locked.ok()) GTEST_SKIP() << "mounting needs root";
  Modals modals({changeOneOfEachAndSave, press(QMessageBox::Ok), press(QMessageBox::Ok),
                 press(QMessageBox::Ok)});
  settings(modals);
  std::vector<std::string> told;
  // Keeps the part before the first colon, so the order of the boxes is compared without the error
  // text behind it.
  for (const auto& box : modals.boxes) told.push_back(box.text.substr(0, box.text.find(':')));
  EXPECT_THAT(
      told, ElementsAre("Could not save the graphics settings", "Could not save the video settings",
                        "Could not save the launcher settings"));
  for (const auto& box : modals.boxes) EXPECT_THAT(box.text, HasSubstr("ead-only"));
  // launcher.json lies outside the locked folder, so multi-client is stored and takes effect
  // although three boxes tell of failures.
  EXPECT_TRUE(u->multi);
  EXPECT_EQ(snapshot(game()), before);
}

}  // namespace
}  // namespace quelta::gui
