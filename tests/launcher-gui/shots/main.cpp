// launcher-shots OUT_DIR: paints the main window idle, during an update, after a failed one,
// signed in, playing and after a failed sign-in, the settings dialog, the log view and the
// crash notice, saves each as
// OUT_DIR/<state>@<factor>x.png (the factor from QT_SCALE_FACTOR), and
// prints one line per layout problem: a widget outside the window, cards out of line, or a
// text that does not fit its label. Exit status 1 when it found a problem.
//
// launcher-shots --grab-screen OUT.png   saves the whole primary screen (of $DISPLAY)
// launcher-shots --close TITLE           asks the window with that title to close
// launcher-shots --top                   prints the title of the topmost visible window
// launcher-shots --cover TITLE           covers the screen with a window until killed
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "auth/auth.hpp"
#include "colours.hpp"
#include "app/language.hpp"
#include "app/play.hpp"
#include "diagnostics_view.hpp"
#include "language.hpp"
#include "launcher.hpp"
#include "log_view.hpp"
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

// Widgets outside top and texts that do not fit their labels.
void checkWidgets(QWidget* top, const QString& state) {
  const QRect window = top->rect();
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
    if (!window.contains(r))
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
// game folder of its own.
void shootSettings(gui::ui& u, const QString& dir, const QString& factor) {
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
    checkWidgets(dialog, "settings");
    QString path = QString("%1/settings@%2x.png").arg(dir, factor);
    if (!dialog->grab().toImage().save(path)) problem("could not write " + path);
    dialog->reject();
  });
  poll.start(20);
  gui::openSettings(u);
  u.app->Preferences = shown;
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
  shootSettings(u, dir, factor);
  shootDiagnostics(u, dir, factor);
  return problems == 0 ? 0 : 1;
}
