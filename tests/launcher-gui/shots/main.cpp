// launcher-shots OUT_DIR: paints the main window idle, during an update, after a failed one,
// signed in, playing and after a failed sign-in, after a certificate error, offline with
// nothing installed, with a read-only game folder, after the service came back and after a
// verify, the message boxes of the maintenance actions, a tooltip, the settings dialog, the
// log view and the crash notice, saves each as
// OUT_DIR/<state>@<factor>x.png (the factor from QT_SCALE_FACTOR), and
// prints one line per layout problem: a widget outside the window, cards out of line, or a
// text that does not fit its label. Exit status 1 when it found a problem.
//
// launcher-shots --grab-screen OUT.png   saves the whole primary screen (of $DISPLAY)
// launcher-shots --close TITLE           asks the window with that title to close
// launcher-shots --top                   prints the title of the topmost visible window
// launcher-shots --cover TITLE           covers the screen with a window until killed
// launcher-shots --deck-settings OUT_DIR  the settings dialog on a Steam Deck's screen
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <utility>

#include "auth/auth.hpp"
#include "colours.hpp"
#include "app/language.hpp"
#include "app/play.hpp"
#include "diagnostics_view.hpp"
#include "app/desktop.hpp"
#include "language.hpp"
#include "launcher.hpp"
#include "session.hpp"
#include "log_view.hpp"
#include "maintenance.hpp"
#include "prefs/prefs.hpp"
#include "settings_dialog.hpp"
#include "shots/x11_window.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace {

using namespace quelta;

int problems = 0;

void problem(const QString& what) {
  std::printf("%s\n", qPrintable(what));
  ++problems;
}

// The scroll area (not a control's own) whose view w lies in.
const QScrollArea* scrollAreaOf(const QWidget* w, QWidget* top) {
  for (const QWidget* p = w->parentWidget(); p != nullptr && p != top; p = p->parentWidget())
    if (auto* area = qobject_cast<const QScrollArea*>(p); area != nullptr && area->viewport()->isAncestorOf(w))
      return area;
  return nullptr;
}

// The view of that scroll area in top's coordinates, or top's own rectangle.
QRect viewOf(const QWidget* w, QWidget* top) {
  const QScrollArea* area = scrollAreaOf(w, top);
  return area ? QRect(area->viewport()->mapTo(top, QPoint(0, 0)), area->viewport()->size()) : top->rect();
}

// Widgets outside top and texts that do not fit their labels. A widget in a scroll area may
// lie above or below its view, never beside it.
void checkWidgets(QWidget* top, const QString& state) {
  const QRect window = top->rect();
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
    const QScrollArea* area = scrollAreaOf(w, top);
    const QRect view = viewOf(w, top);
    const bool sideways = area != nullptr && area->horizontalScrollBar()->isVisible();
    if (area != nullptr ? !sideways && (r.left() < view.left() || r.right() > view.right()) : !window.contains(r))
      problem(QString("%1: %2 at %3,%4 %5x%6 lies outside the window")
                  .arg(state, w->metaObject()->className())
                  .arg(r.x())
                  .arg(r.y())
                  .arg(r.width())
                  .arg(r.height()));
    // A button's text cut to its width ends in "…" and has the whole text as its tooltip.
    if (auto* button = qobject_cast<QAbstractButton*>(w); button != nullptr && !button->text().isEmpty()) {
      const bool cut = button->text().endsWith(QChar(0x2026));
      if (button->sizeHint().width() > button->width() || (cut && !button->toolTip().startsWith(button->text().chopped(1))))
        problem(QString("%1: button \"%2\" needs %3 but has %4")
                    .arg(state, button->text())
                    .arg(button->sizeHint().width())
                    .arg(button->width()));
    }
    // A fitting label draws a longer text cut, and shows the whole as its tooltip.
    if (dynamic_cast<gui::FittingLabel*>(w) != nullptr) continue;
    if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && !label->text().isEmpty()) {
      QRect have = label->contentsRect();
      const int wrap = label->wordWrap() ? Qt::TextWordWrap : 0;
      QRect need = label->fontMetrics().boundingRect(
          QRect(0, 0, label->wordWrap() ? have.width() : 10000, 10000),
          Qt::AlignLeft | Qt::AlignTop | wrap, label->text());
      if (need.width() > have.width() || need.height() > have.height())
        problem(QString("%1: \"%2\" needs %3x%4 but has %5x%6")
                    .arg(state, label->text())
                    .arg(need.width())
                    .arg(need.height())
                    .arg(have.width())
                    .arg(have.height()));
    }
  }
}

void checkLayout(const gui::ui& u, const QString& state) {
  checkWidgets(u.mw, state);
  QRect news(u.newsCard->mapTo(u.mw, QPoint(0, 0)), u.newsCard->size());
  QRect sign(u.signCard->mapTo(u.mw, QPoint(0, 0)), u.signCard->size());
  if (news.left() != sign.left() || news.width() != sign.width() || news.bottom() >= sign.top())
    problem(QString("%1: the cards are out of line").arg(state));
}

void shoot(gui::ui& u, const QString& dir, const QString& state, const QString& factor) {
  // A changed text may resize its card, whose layout then moves its children: a few rounds.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  checkLayout(u, state);
  QString path = QString("%1/%2@%3x.png").arg(dir, state, factor);
  if (!u.mw->grab().toImage().save(path)) problem("could not write " + path);
}

// The settings dialog with its graphics rows, one optional pack and the server section, on a
// game folder of its own, handed to inspect while it is open.
void withSettings(gui::ui& u, const std::function<void(QDialog*)>& inspect) {
  QTemporaryDir game;
  QFile wrapper(game.filePath("d3d9.dll"));
  if (!game.isValid() || !wrapper.open(QIODevice::WriteOnly)) {
    problem("could not make a game folder for the settings dialog");
    return;
  }
  wrapper.close();
  prefs::Store shown = u.app->Preferences;
  u.app->Preferences = prefs::Store(game.filePath("config").toStdString());
  u.app->Config.GameDir = game.path().toStdString();
  u.app->Config.TestServerOpen = true;
  u.app->PackEnabled = [](const std::string&) { return true; };
  manifest::Manifest m;
  m.Optional = {{"reshade", "ReShade post-processing", "Sharper colours and ambient occlusion", "1.0",
              48'000'000, {}}};
  u.app->noteManifest(&m);

  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll.stop();
    QCoreApplication::processEvents();
    inspect(dialog);
    dialog->reject();
  });
  poll.start(20);
  gui::openSettings(u);
  u.app->Preferences = shown;
}

// The dialog as it opens and, where its rows scroll, scrolled to their end.
void shootSettings(gui::ui& u, const QString& dir, const QString& factor) {
  withSettings(u, [&](QDialog* dialog) {
    checkWidgets(dialog, "settings");
    QString path = QString("%1/settings@%2x.png").arg(dir, factor);
    if (!dialog->grab().toImage().save(path)) problem("could not write " + path);
    if (auto* scroll = dialog->findChild<QScrollArea*>("rowsScroll")) {
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
      QCoreApplication::processEvents();
      path = QString("%1/settings-end@%2x.png").arg(dir, factor);
      if (!dialog->grab().toImage().save(path)) problem("could not write " + path);
    }
  });
}

// Whether w lies wholly within its scroll area's view, or within the dialog outside one.
bool inView(QWidget* w, QWidget* top) {
  QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
  return viewOf(w, top).contains(r);
}

// The settings dialog on a Steam Deck's screen, scaled as the launcher scales itself there:
// the dialog within the screen, and Tab from the first control to the last brings each one
// into view. Saves the screen as OUT_DIR/settings-deck.png.
int deckSettings(int argc, char** argv) {
  gui::prepareToolkit(app::CurrentDesktop());
  QApplication toolkit(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[2]);
  gui::ui u(app::New(nullptr, {}));
  u.buildWindow(gui::windowTitle("production"), gui::Artwork::embedded());
  gui::placeForGamescope(u.mw);
  u.mw->show();
  withSettings(u, [&](QDialog* dialog) {
    const QRect screen = dialog->screen()->geometry();
    if (!screen.contains(dialog->frameGeometry()))
      problem(QString("settings-deck: the dialog at %1,%2 %3x%4 passes the screen's edge")
                  .arg(dialog->frameGeometry().x())
                  .arg(dialog->frameGeometry().y())
                  .arg(dialog->frameGeometry().width())
                  .arg(dialog->frameGeometry().height()));
    checkWidgets(dialog, "settings-deck");
    dialog->activateWindow();
    for (int i = 0; i < 200 && QApplication::activeWindow() != dialog; ++i) {
      QThread::msleep(10);
      QCoreApplication::processEvents();
    }
    if (QApplication::activeWindow() != dialog) problem("settings-deck: the dialog never became active");
    QPixmap opened = QGuiApplication::primaryScreen()->grabWindow(0);
    if (!opened.save(dir + "/settings-deck.png")) problem("could not write settings-deck.png");
    // Tab from the first control round to it again, as a player's keys go.
    QWidget* first = dialog->focusWidget();
    int seen = 0;
    do {
      QWidget* at = QApplication::focusWidget();
      if (at == nullptr) break;
      ++seen;
      if (!inView(at, dialog))
        problem(QString("settings-deck: %1 \"%2\" at %3,%4 %5x%6 has the focus out of view")
                    .arg(at->metaObject()->className(), at->objectName())
                    .arg(at->mapTo(dialog, QPoint(0, 0)).x())
                    .arg(at->mapTo(dialog, QPoint(0, 0)).y())
                    .arg(at->width())
                    .arg(at->height())
            + QString(" view %1,%2 %3x%4").arg(viewOf(at, dialog).x()).arg(viewOf(at, dialog).y()).arg(viewOf(at, dialog).width()).arg(viewOf(at, dialog).height()));
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QApplication::sendEvent(at, &tab);
      QCoreApplication::processEvents();
    } while (QApplication::focusWidget() != first && seen < 60);
    if (seen < 20) problem(QString("settings-deck: Tab reached only %1 controls").arg(seen));
    std::printf("settings-deck: Tab reached %d controls, each in view\n", seen);
    // The last rows, where Tab took the view.
    QWidget* save = dialog->findChild<QWidget*>("save");
    if (save != nullptr) save->setFocus(Qt::BacktabFocusReason);
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &back);
    QApplication::sendEvent(QApplication::focusWidget(), &back);
    QCoreApplication::processEvents();
    QPixmap end = QGuiApplication::primaryScreen()->grabWindow(0);
    if (!end.save(dir + "/settings-deck-end.png")) problem("could not write settings-deck-end.png");
  });
  return problems == 0 ? 0 : 1;
}

// The log view over a log of a few hundred lines, and the notice of a crash report not shown
// yet, in a state folder of their own.
void shootDiagnostics(gui::ui& u, const QString& dir, const QString& factor) {
  QTemporaryDir state;
  ::setenv("XDG_STATE_HOME", qPrintable(state.path()), 1);
  QDir(state.path()).mkpath("LumoQuelta/crash-reports");
  QFile log(state.filePath("LumoQuelta/launcher.log"));
  QFile report(state.filePath("LumoQuelta/crash-reports/crash-20270104-101500-lumo-launcher-4242.txt"));
  if (!log.open(QIODevice::WriteOnly) || !report.open(QIODevice::WriteOnly)) {
    problem("could not write the log and the crash report");
    return;
  }
  for (int i = 0; i < 400; ++i)
    log.write(QString("2027/01/04 10:%1:%2.000000 update: Downloading 312 update(s)... (files %3/480, %4/1730000000 bytes)\n")
                  .arg(i / 60 % 60, 2, 10, QChar('0'))
                  .arg(i % 60, 2, 10, QChar('0'))
                  .arg(i)
                  .arg(i * 3'600'000)
                  .toUtf8());
  log.write("2027/01/04 10:07:00.000000 play: login FAILED: auth: unknown user or wrong password\n");
  log.close();
  report.write("Lumo Quelta launcher crashed:\nsignal SIGSEGV: segmentation violation at address 0x0\n\n#0 ...\n");
  report.close();

  gui::LogView* view = gui::openLogView(u);
  view->filterBox()->setText("files 39");
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  checkWidgets(view, "log-view");
  if (!view->grab().toImage().save(QString("%1/log-view@%2x.png").arg(dir, factor))) problem("could not write the log view");
  view->close();

  QMessageBox* notice = gui::showCrashNotice(u);
  if (notice == nullptr) {
    problem("no crash notice for a report not shown yet");
    return;
  }
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  checkWidgets(notice, "crash-notice");
  if (!notice->grab().toImage().save(QString("%1/crash-notice@%2x.png").arg(dir, factor)))
    problem("could not write the crash notice");
  notice->close();
  if (gui::showCrashNotice(u) != nullptr) problem("the crash notice came twice for one report");
  ::unsetenv("XDG_STATE_HOME");
}

// Runs action; each message box it opens is saved as the next of names and answered with the
// next of answers, so the one after it can follow.
void shootBoxes(const QString& dir, const QString& factor, const std::vector<std::pair<QString, QMessageBox::StandardButton>>& boxes,
                const std::function<void()>& action) {
  size_t next = 0;
  QPointer<QWidget> last;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box == last || !box->isVisible()) return;
    last = box;
    if (next >= boxes.size()) {
      problem("an unexpected box: " + box->text());
      box->close();
      return;
    }
    const auto& [name, answer] = boxes[next++];
    QCoreApplication::processEvents();
    checkWidgets(box, name);
    if (box->palette().color(QPalette::Window) != gui::colours::window) problem(name + ": not in the window's colours");
    if (!box->grab().toImage().save(QString("%1/%2@%3x.png").arg(dir, name, factor))) problem("could not write " + name);
    QTimer::singleShot(0, box, [box, answer] { box->button(answer)->click(); });
  });
  poll.start(20);
  action();
  for (int i = 0; i < 100 && next < boxes.size(); ++i) {
    QThread::msleep(10);
    QCoreApplication::processEvents();
  }
  if (next < boxes.size()) problem("no box for " + boxes[next].first);
}

// The tooltip of a widget, shown as the pointer resting on it would.
void shootTooltip(QWidget* w, const QString& dir, const QString& name, const QString& factor) {
  QToolTip::showText(w->mapToGlobal(QPoint(0, w->height())), w->toolTip(), w);
  QCoreApplication::processEvents();
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && top->inherits("QTipLabel")) {
      if (!top->grab().toImage().save(QString("%1/%2@%3x.png").arg(dir, name, factor))) problem("could not write " + name);
      QToolTip::hideText();
      top->hide();
      return;
    }
  problem("no tooltip for " + name);
}

// The states of the status row after a failed run, and after the service came back.
void shootStates(gui::ui& u, const QString& dir, const QString& factor) {
  auto failed = [](std::string text, Category category) {
    return Error::wrap(Error::make(std::move(text), category), "fetch manifest");
  };
  u.updateEnded(failed("tls: failed to verify certificate: x509: certificate signed by unknown authority", Category::Tls));
  shoot(u, dir, "certificate-error", factor);
  shootTooltip(u.detail, dir, "certificate-error-tooltip", factor);
  u.updateEnded(failed("Get \"https://updates.example/manifest.json\": dial tcp: connection refused", Category::Network),
                {.installed = false});
  shoot(u, dir, "offline-not-installed", factor);
  u.updateEnded(failed("install data/maps/map009.dat: open: read-only file system", Category::Permission),
                {.blockedFolder = "/home/player/Games/LumoQuelta"});
  shoot(u, dir, "read-only-folder", factor);
  u.updateEnded(Error());
  u.showHeadlines({"Winter festival starts on Friday", "Server maintenance on Tuesday"});
  shoot(u, dir, "retry-recovered", factor);
  u.updateEnded(Error(), {.full = true, .repaired = 2});
  shoot(u, dir, "verify-result", factor);
}

// The maintenance boxes: the questions, the clean-up's result, a failure and the access check.
void shootMaintenanceBoxes(gui::ui& u, const QString& dir, const QString& factor) {
  QTemporaryDir game;
  const std::string kept = u.app->Config.GameDir;
  u.app->Config.GameDir = game.path().toStdString();
  shootBoxes(dir, factor, {{"remove-unused-question", QMessageBox::Yes}, {"remove-unused-failed", QMessageBox::Ok}},
             [&] { gui::doClean(u, u.mw); });
  shootBoxes(dir, factor, {{"remove-unused-result", QMessageBox::Ok}}, [&] {
    gui::tell(u.mw, gui::ui::tr("Remove unused files"),
              gui::cleanReport({.removed = 3, .freed = 12'400'000, .failed = {}}));
  });
  shootBoxes(dir, factor, {{"uninstall-question", QMessageBox::No}}, [&] { gui::doUninstall(u, u.mw); });
  // A folder found writable asks for a new update check, which finds one "running": the
  // pictures need no update (and the folder goes with them).
  const bool wasUpdating = std::exchange(u.updating, true);
  shootBoxes(dir, factor, {{"repair-access", QMessageBox::Ok}}, [&] { gui::doRepairAccess(u, u.mw); });
  u.updating = wasUpdating;
  u.app->Config.GameDir = kept;
}

app::UpdateState report(std::string message, int64_t files, int64_t bytes) {
  return {.Message = std::move(message),
          .Files = files,
          .TotalFiles = 480,
          .Bytes = bytes,
          .TotalBytes = 1'730'000'000};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--close") return askToClose(argv[2]) ? 0 : 1;
  if (argc == 2 && std::string_view(argv[1]) == "--top") {
    std::printf("%s\n", topTitle().c_str());
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--cover") coverScreen(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--deck-settings") return deckSettings(argc, argv);
  if (argc == 3 && std::string_view(argv[1]) == "--grab-screen") {
    QApplication toolkit(argc, argv);
    QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    return !screen.isNull() && screen.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: launcher-shots OUT_DIR | --grab-screen OUT.png | --close TITLE\n");
    return 2;
  }
  const char* scale = std::getenv("QT_SCALE_FACTOR");
  QString factor = scale != nullptr && *scale != '\0' ? scale : "1";
  QApplication toolkit(argc, argv);
  gui::useLanguage(app::SystemLanguages());
  QString dir = QString::fromLocal8Bit(argv[1]);

  gui::ui u(app::New(nullptr, {}));
  u.buildWindow(gui::windowTitle("production"), gui::Artwork::embedded());
  u.mw->show();
  shoot(u, dir, "idle", factor);
  u.showHeadlines({});
  shoot(u, dir, "no-news", factor);

  u.updating = true;
  u.showHeadlines({"Winter festival starts on Friday", "Server maintenance on Tuesday",
                   "New dungeon: The Sunken Library", "Patch notes for version 2.4", "Not shown"});
  u.up = true;
  u.online = 1234;
  u.showOnline();
  u.byteMeter.sample(0, std::chrono::steady_clock::now() - std::chrono::seconds(2));  // 2 s of download behind
  u.onProgress(report("Downloading 312 update(s)...", 20, 102'000'000));
  u.onProgress(report("Downloading 312 update(s)...", 41, 1'234'000'000));
  shoot(u, dir, "updating", factor);

  u.up = false;
  u.online.reset();
  u.showOnline();
  u.updateEnded(Error::wrap(
      Error::make("Get \"http://127.0.0.1:9/launcher/manifest.json\": connection refused"),
      "fetch manifest"));
  shoot(u, dir, "error", factor);
  shootStates(u, dir, factor);
  shootMaintenanceBoxes(u, dir, factor);

  // The sign-in card through a press: signed in, then a client in the registry (this process
  // stands in for it), then a refused sign-in once it has exited.
  u.username->setText("demo");
  u.password->setText("demo");
  u.playBusy = true;
  u.refreshPlay();
  u.setPlayText(gui::ui::tr("Launching..."));
  u.setMsg(gui::sentence(app::SignedInText), gui::colours::green);
  shoot(u, dir, "signed-in", factor);

  u.updating = false;
  u.playBusy = false;
  u.setPlayText(QString());
  u.setMsg(gui::sentence(app::StartedText("demo", false)), gui::colours::green);
  std::promise<void> gameClosed;
  auto slot = u.app->Clients->Reserve("demo", false);
  if (!slot) problem("could not reserve a slot: " + QString::fromStdString(slot.error().text()));
  else
    (*slot)->Start(7, static_cast<int>(QCoreApplication::applicationPid()),
                   [closed = gameClosed.get_future().share()] {
                     closed.wait();
                     return Error();
                   },
                   {});
  QCoreApplication::processEvents();  // the registry's change report
  shoot(u, dir, "playing", factor);

  gameClosed.set_value();
  // Until the exit report has reached the window.
  const QString closed = gui::ui::tr("%1's game closed.").arg("demo");
  for (int i = 0; i < 400 && u.msg->text() != closed; ++i) {
    QThread::msleep(5);
    QCoreApplication::processEvents();
  }
  u.setMsg(gui::sentence(auth::Message(auth::ErrBadCredentials)), gui::colours::red);
  u.refreshPlay();
  shoot(u, dir, "sign-in-error", factor);
  {
    // A client being started: the refusal of the maintenance actions.
    auto starting = u.app->Clients->Reserve("demo", false);
    if (!starting) problem("could not reserve a slot: " + QString::fromStdString(starting.error().text()));
    shootBoxes(dir, factor, {{"maintenance-refused", QMessageBox::Ok}},
               [&] { gui::maintenanceBlocked(u, gui::ui::tr("Verify & repair")); });
    if (starting) (*starting)->Release();
  }
  shootSettings(u, dir, factor);
  shootDiagnostics(u, dir, factor);
  return problems == 0 ? 0 : 1;
}
