// The window's log view, the crash notice and the diagnostics buttons of the settings dialog,
// on a state folder of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/diagnostics.hpp"
#include "core/files.hpp"
#include "diagnostics_view.hpp"
#include "log_view.hpp"
#include "settings_fixture.hpp"
#include "support/subprocess.hpp"

namespace quelta::gui::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

using quelta::testing::sanitized;

// Gives each test a state folder and a home below the fixture's work folder, so the log, the crash
// reports and the exported archive land there. The log view and the crash windows are top-level
// windows of their own, which the tests find by object name.
class DiagnosticsViewTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // Both variables point into the work folder: the log and the crash reports are looked for
    // below XDG_STATE_HOME, and the diagnostics archive is written to HOME.
    env.set("XDG_STATE_HOME", work.file("state")).set("HOME", work.file("home"));
    fs::create_directories(work.file("state/LumoQuelta/crash-reports"));
    fs::create_directories(work.file("home"));
  }
  void TearDown() override {
    // These windows do not close with the settings dialog, so one left open would be found by
    // object name in the next test. They are closed, and pending events run, before the base
    // fixture tears down.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "logView" || w->objectName() == "crashNotice" || w->objectName() == "crashReport") w->close();
    QCoreApplication::processEvents();
    SettingsTest::TearDown();
  }
  std::string logFile() const { return work.file("state/LumoQuelta/launcher.log"); }
  // The temporary stream closes at the end of the statement, so the text is in the file when this
  // returns. Append mode also creates the file when it is missing, which the rotation step relies
  // on.
  void append(const std::string& text) const { std::ofstream(logFile(), std::ios::app) << text; }
  // Reads the rows through the view's own model, so the result holds the lines that pass the
  // filter, in the order shown.
  static std::vector<std::string> shown(LogView* view) {
    std::vector<std::string> out;
    for (int i = 0; i < view->lines().rowCount(); ++i)
      out.push_back(view->lines().data(view->lines().index(i), Qt::DisplayRole).toString().toStdString());
    return out;
  }
};

TEST_F(DiagnosticsViewTest, ShowLogClosesTheDialogAndTheViewFollowsFiltersAndCopies) {
  copied();
  append("2027/01/04 10:00:00.000000 update: start (full=false)\n2027/01/04 10:00:01.000000 play: pressed\n");
  // The handler runs while the dialog is open. It clicks nothing but showLog, so settings()
  // returning shows that the button closed the dialog too.
  Modals modals({[&](QWidget* d) { click(d, "showLog"); }});
  settings(modals);
  LogView* view = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "logView" && w->isVisible()) view = static_cast<LogView*>(w);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(shown(view), (std::vector<std::string>{"2027/01/04 10:00:00.000000 update: start (full=false)",
                                                   "2027/01/04 10:00:01.000000 play: pressed"}));
  // New lines, the last one not yet ended.
  append("2027/01/04 10:00:02.000000 update: done, game files up to date\n2027/01/04 10:00:03.0000");
  // The first wait sees the finished line arrive. The spin then gives the view two more follow
  // periods in which it could wrongly show the unfinished one.
  ASSERT_TRUE(waitUntil([&] { return view->lines().rowCount() == 3; }));
  spin(std::chrono::milliseconds(LogView::followEvery * 2));
  EXPECT_EQ(view->lines().rowCount(), 3) << "half a line waits for its end";

  // The filter ignores case: UPDATE: finds the two update lines and hides the play line.
  view->filterBox()->setText("UPDATE:");
  EXPECT_EQ(shown(view), (std::vector<std::string>{"2027/01/04 10:00:00.000000 update: start (full=false)",
                                                   "2027/01/04 10:00:02.000000 update: done, game files up to date"}));
  // The first bytes finish the half line, so 10:00:03.0000 and 00 join to 10:00:03.000000. The
  // play line after it does not pass the filter, so the row count goes from 2 to 3 and not to 4.
  append("00 update: start (full=true)\n2027/01/04 10:00:04.000000 play: signed in, launching\n");
  ASSERT_TRUE(waitUntil([&] { return view->lines().rowCount() == 3; }));
  // With nothing selected, copy takes every line the filter shows, each with its line end. Once a
  // row is selected, it takes that row alone.
  view->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            "2027/01/04 10:00:00.000000 update: start (full=false)\n"
            "2027/01/04 10:00:02.000000 update: done, game files up to date\n"
            "2027/01/04 10:00:03.000000 update: start (full=true)\n");
  // Row 1 is counted among the filtered rows, so it is the "update: done" line and not the second
  // line of the file.
  view->list()->selectionModel()->select(view->lines().index(1), QItemSelectionModel::Select);
  view->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            "2027/01/04 10:00:02.000000 update: done, game files up to date\n");

  std::string opened;
  // Replacing the callback records the folder instead of opening it on the desktop.
  view->openFolder = [&](const std::string& folder) { opened = folder; };
  click(view, "openFolder");
  EXPECT_EQ(opened, work.file("state/LumoQuelta"));

  // A rotation: another file under the name, read from its start.
  view->filterBox()->clear();
  // The filter has to be cleared before this, as the new start line holds no "update:" and would
  // stay hidden. Without a filter the old file has five lines, so a count of one shows that they
  // were dropped and not added to.
  fs::rename(logFile(), logFile() + ".1");
  append("2027/01/04 10:01:00.000000 === lumo-launcher v0.4.37 start (pid 1) ===\n");
  ASSERT_TRUE(waitUntil([&] { return view->lines().rowCount() == 1; }));
  EXPECT_THAT(shown(view)[0], HasSubstr("start (pid 1)"));
}

// A full log opens at once, and the window keeps answering while 1,000 lines a second arrive.
TEST_F(DiagnosticsViewTest, AFullLogOpensAtOnceAndAFastGrowingOneLeavesTheWindowAnswering) {
  copied();
  {
    std::ofstream out(logFile());
    std::string line = "2027/01/04 10:00:00.000000 update: Downloading 312 update(s)... (files 1/480, 1/2 bytes) " +
                       std::string(20, 'x') + "\n";
    // The size is tested before each write, so the file never passes 10 MiB (10,485,760 bytes). At
    // 110 bytes a line that makes 95,325 lines, well over the 80,000 rows expected below.
    for (int64_t size = 0; size + static_cast<int64_t>(line.size()) <= (10 << 20); size += static_cast<int64_t>(line.size()))
      out << line;
  }
  auto start = Clock::now();
  LogView* view = openLogView(*u);
  // Pending events run before the clock is read, so the time covers the window's first event
  // handling as well as building the view.
  QCoreApplication::processEvents();
  auto opened = Clock::now() - start;
  EXPECT_GT(view->lines().rowCount(), 80'000);
  // Sanitizers slow the program down a great deal, so the time limits hold for plain builds alone.
  // The row counts are checked in both.
  if (!sanitized) {
    EXPECT_LT(opened, 500ms) << "opening a 10 MiB log";
  }

  // The flag is written by the test's thread and read by the writer's, so it must be atomic.
  std::atomic<bool> stop = false;
  std::jthread writer([&] {
    std::ofstream out(logFile(), std::ios::app);
    for (int i = 0; !stop; ++i) {
      // The flush after each line puts it in the file at once. Otherwise the stream's buffer would
      // hand the view many lines in one burst.
      out << "2027/01/04 10:00:00.000000 update: fast line " << i << "\n" << std::flush;
      // Ten lines and then a 10 ms pause give at most about 1,000 lines a second. Two seconds can
      // thus bring up to about 2,000, and the check below asks for more than half of that.
      if (i % 10 == 9) std::this_thread::sleep_for(10ms);
    }
  });
  int before = view->lines().rowCount();
  // The longest the window thread went without handling a 10 ms timer.
  std::chrono::nanoseconds longest{0};
  auto last = Clock::now();
  QTimer tick;
  // The timer fires on the window thread, so a gap between two ticks is time in which that thread
  // handled no events. An idle thread shows gaps near 10 ms; the limit is 100 ms.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    auto now = Clock::now();
    longest = std::max(longest, std::chrono::nanoseconds(now - last));
    last = now;
  });
  tick.start(10);
  spin(2s);
  // The flag must be set before the join, as the writer's loop has no other end and the join would
  // wait forever.
  stop = true;
  writer.join();
  EXPECT_GT(view->lines().rowCount() - before, 1000);
  if (!sanitized) {
    EXPECT_LT(longest, 100ms) << "the window thread was held up";
  }
  // The scroll bar at its maximum means the last row is in sight, although nothing in the test
  // scrolled there.
  QScrollBar* bar = view->list()->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum()) << "the view follows the newest line";
}

// Goes through the cases in order: no report, another program's report, the launcher's own, the
// same one again, and a newer one. Each step relies on the files left by the steps before it.
TEST_F(DiagnosticsViewTest, TheCrashNoticeComesOncePerReportAndShowsAndCopiesIt) {
  copied();
  EXPECT_EQ(showCrashNotice(*u), nullptr) << "no report, no notice";
  std::string text = "Lumo Quelta launcher crashed:\nsignal SIGSEGV: segmentation violation\n\n#0 frame\n";
  // The program's name inside the file name decides whose crash it is. The stream is a temporary,
  // so the report is complete on disk before the next call looks for it.
  std::ofstream(work.file("state/LumoQuelta/crash-reports/crash-20270104-100000-lumo-cli-12.txt")) << "cli\n";
  EXPECT_EQ(showCrashNotice(*u), nullptr) << "lumo-cli's crash is not the window's";
  std::ofstream(work.file("state/LumoQuelta/crash-reports/crash-20270104-100500-lumo-launcher-13.txt")) << text;

  QMessageBox* notice = showCrashNotice(*u);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), "The launcher stopped unexpectedly last time");
  EXPECT_EQ(notice->windowTitle(), "Lumo Quelta");
  EXPECT_FALSE(notice->isModal()) << "the window stays usable";
  click(notice, "copyReport");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
  EXPECT_EQ(showCrashNotice(*u), nullptr) << "once per report";

  // The next report gets its notice; Show report opens it.
  std::ofstream(work.file("state/LumoQuelta/crash-reports/crash-20270104-110000-lumo-launcher-14.txt")) << text + "#1 more\n";
  notice = showCrashNotice(*u);
  ASSERT_NE(notice, nullptr);
  click(notice, "showReport");
  QWidget* report = nullptr;
  // The report's window is looked for while events run, so it may appear some time after the
  // click. The predicate keeps the pointer it finds for the check below.
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "crashReport" && w->isVisible()) report = w;
    return report != nullptr;
  }));
  EXPECT_EQ(report->findChild<QPlainTextEdit*>()->toPlainText().toStdString(), text + "#1 more\n");
}

TEST_F(DiagnosticsViewTest, ExportDiagnosticsWritesTheArchiveAndSaysWhere) {
  copied();
  append("2027/01/04 10:00:00.000000 update: start (full=false)\n");
  // The box that tells where the file went is answered while the dialog's handler waits.
  Modals modals({[&](QWidget* d) {
                   click(d, "exportDiagnostics");
                   click(d, "cancel");
                 },
                 [&](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click(); }});
  settings(modals);
  ASSERT_FALSE(modals.boxes.empty());
  EXPECT_EQ(modals.boxes[0].title, "Export diagnostics");
  // MatchesRegex must match the whole text, so a changed or added sentence fails too. The file
  // name carries eight digits and six digits before .tar.zst.
  EXPECT_THAT(modals.boxes[0].text, ::testing::MatchesRegex(
      "Saved the diagnostics to .*/home/LumoQuelta-diagnostics-[0-9]{8}-[0-9]{6}\\.tar\\.zst \\(.*\\)\\. Nothing was sent "
      "anywhere: attach this file where you ask for help\\."));
  std::vector<fs::path> archives;
  for (const auto& e : fs::directory_iterator(work.file("home")))
    if (e.path().extension() == ".zst") archives.push_back(e.path());
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_GT(fs::file_size(archives[0]), 0u);
}

// Switches the debug log on in one opening of the dialog and off in the next, leaving by Cancel
// both times. The second opening also shows that the box starts from the stored value.
TEST_F(DiagnosticsViewTest, TheDebugSwitchIsStoredAndActsAtOnce) {
  copied();
  EXPECT_FALSE(app::DebugLogChosen(*u->app));
  Modals modals({[&](QWidget* d) {
    QCheckBox* box = control<QCheckBox>(d, "debugLog");
    EXPECT_FALSE(box->isChecked());
    box->setChecked(true);
    click(d, "cancel");
  }});
  settings(modals);
  EXPECT_TRUE(app::DebugLogChosen(*u->app)) << "stored although the dialog was cancelled, as the buttons beside it act";
  // Reading the file itself proves that the choice reached the disk, not just the application
  // object in memory.
  EXPECT_THAT(*files::readFile(preferences().path()), HasSubstr("\"debugLog\": true"));
  Modals again({[&](QWidget* d) {
    QCheckBox* box = control<QCheckBox>(d, "debugLog");
    EXPECT_TRUE(box->isChecked());
    box->setChecked(false);
    click(d, "cancel");
  }});
  settings(again);
  EXPECT_FALSE(app::DebugLogChosen(*u->app));
}

}  // namespace
}  // namespace quelta::gui::testing
