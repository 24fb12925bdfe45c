/*
 * Carries out verify, clean-up, access repair and uninstall for the window, each as a straight run
 * of guard, question, work and result box on the window thread. The guards read the client
 * registry and the update flag and tell the player themselves, so a caller only returns. Slow work
 * goes through a busy box whose nested event loop keeps the window alive while a worker thread
 * runs. Verify and uninstall also change the updateDone flag, which decides whether PLAY, verify
 * and a new check are possible.
 */
#include "maintenance.hpp"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressDialog>
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "app/diagnostics.hpp"
#include "app/migrate/access.hpp"
#include "formats.hpp"
#include "theme.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// A count as the n that picks a translation's plural form.
int plural(int64_t n) { return static_cast<int>(std::min<int64_t>(n, 1'000'000'000)); }

// What a clean-up left behind, as a paragraph below its result; "" when nothing stayed.
QString leftBehind(std::string_view what, const std::vector<app::Undeleted>& failed) {
  // No error means nothing stayed. Otherwise the error's own text becomes the sentence, with a
  // capital first letter and a full stop, since it is shown to the player below another sentence.
  Error err = app::notRemoved(what, failed);
  if (!err) return {};
  QString sentence = text(err.text());
  sentence[0] = sentence[0].toUpper();
  return "\n\n" + sentence + ".";
}

// Remove unused and uninstall would delete files an update run is writing or has just put in.
bool refusedDuringUpdate(ui& u, const QString& title) {
  if (!u.updating) return false;
  tell(u.mw, title, ui::tr("Wait for the update to finish, then try again."));
  return true;
}

// What a task under a busy box hands back to the window thread.
template <class T>
struct BusyTask {
  // Set by the posted closure and read after the box closes, both on the window thread, so it
  // needs no lock. Stays empty until then.
  std::optional<T> result;
  // Turns null when the box is destroyed, so a closure that runs late does not touch a dead
  // dialog.
  QPointer<QProgressDialog> box;
};

// Runs work on a task under a busy box that keeps the window answering; none when the player
// cancelled (cancellable only: the work's context then ends).
template <class T>
std::optional<T> underBusyBox(ui& u, QWidget* owner, const QString& title, const QString& what, bool cancellable,
                              std::chrono::milliseconds limit, std::function<T(const Context&)> work) {
  // Shared between this call and the closure, because after a cancel the closure can still be
  // queued when this function has returned.
  auto task = std::make_shared<BusyTask<T>>();
  // A range of 0 to 0 makes the bar show activity without a percentage.
  QProgressDialog box(what, ui::tr("Cancel"), 0, 0, owner);
  frameAsModal(&box);
  if (!cancellable) box.setCancelButton(nullptr);
  box.setWindowTitle(title);
  box.setMinimumDuration(0);
  box.setAutoClose(false);
  box.setAutoReset(false);
  task->box = &box;

  auto limited = withTimeout(background(), limit);
  std::jthread worker([&u, ctx = limited.first, task, work = std::move(work)] {
    T r = work(ctx);
    // Posting puts the hand-over inside the box's event loop. Even if the work ends before exec
    // starts, the closure waits in the queue and closes the box once the loop runs.
    u.post([task, r = std::move(r)] {
      task->result = r;
      if (task->box) task->box->accept();
    });
  });
  const bool finished = box.exec() == QDialog::Accepted;
  // Must come before the join: ending the context lets cancelled work stop early, while joining
  // first would hold the window until the work finished or timed out.
  limited.second();
  worker.join();
  if (!finished) return std::nullopt;
  return task->result;
}

// The outer optional is empty when the player cancelled; the inner Result holds either the
// clean-up or its error.
std::optional<Result<app::CleanResult>> cleanUnderBusyBox(ui& u, QWidget* owner, const QString& title) {
  return underBusyBox<Result<app::CleanResult>>(
      u, owner, title, ui::tr("Fetching the file list..."), true, cleanLimit,
      [&u](const Context& ctx) { return app::Clean(*u.app, ctx); });
}

// The sentence about a folder tree that cannot be changed, with what the player can do.
QString accessProblem(const app::AccessReport& report) {
  // Both values go into one arg call, so a folder name that contains "%2" is not taken for the
  // second placeholder.
  QString sentence = ui::tr("%1 cannot be changed: %2.").arg(text(report.first), text(report.why()));
  if (!report.grantCanFix())
    sentence += "\n\n" + ui::tr("A read-only disk or folder is made writable outside the launcher, for example by "
                                 "mounting it again with write access.");
  return sentence;
}

}  // namespace

void tell(QWidget* owner, const QString& title, const QString& message) {
  QMessageBox box(QMessageBox::Information, title, message, QMessageBox::Ok, owner);
  frameAsModal(&box);
  // Paths and error texts appear in these messages; plain text keeps anything in them that looks
  // like markup as it is.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool confirm(QWidget* owner, const QString& title, const QString& question) {
  QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No,
                  owner);
  frameAsModal(&box);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// A registry that is not set counts as no client running.
bool clientsBusy(const ui& u) { return u.app->Clients && u.app->Clients->Busy(); }

bool maintenanceBlocked(ui& u, const QString& title) {
  if (!clientsBusy(u)) return false;
  tell(u.mw, title, ui::tr("Close every game client first - the game files are in use."));
  return true;
}

void startVerify(ui& u) {
  if (!u.updateDone) return;
  if (maintenanceBlocked(u, ui::tr("Verify & repair"))) return;
  // Clearing updateDone before refreshPlay is what turns PLAY off, and it makes a second call
  // return at the top. With updating set, showClients leaves the status text alone and clean-up
  // and uninstall refuse.
  u.updateDone = false;
  u.updating = true;
  u.refreshPlay();
  u.status->setText(ui::tr("Verifying game files..."));
  u.startUpdate(true);
}

void doClean(ui& u, QWidget* owner) {
  const QString title = ui::tr("Remove unused files");
  if (maintenanceBlocked(u, title) || refusedDuringUpdate(u, title)) return;
  if (!confirm(owner, title,
               ui::tr("Delete files that aren't part of the current game version?\n\n"
                      "Your settings and the launcher are kept.")))
    return;
  auto outcome = cleanUnderBusyBox(u, owner, title);
  // Cancelled by the player: nothing more is said.
  if (!outcome) return;
  if (!*outcome) {
    tell(u.mw, title, ui::tr("Could not fetch the file list: ") + text(outcome->error().text()));
    return;
  }
  tell(u.mw, title, cleanReport(**outcome));
}

QString cleanReport(const app::CleanResult& cleaned) {
  // The capped number only picks the plural form: 2,000,000,000 removed files pass 1,000,000,000
  // to tr, while the text shows the full count from fmtCount.
  return ui::tr("Removed %1 unused file(s), freed %2.", nullptr, plural(cleaned.removed)).arg(text(fmtCount(cleaned.removed)), text(fmtBytes(cleaned.freed))) +
         leftBehind(fmtCount(static_cast<int64_t>(cleaned.failed.size())) + " file(s)", cleaned.failed);
}

void doRepairAccess(ui& u, QWidget* owner) {
  const QString title = ui::tr("Repair access");
  const std::string folder = u.app->Config.GameDir;
  auto report = app::checkAccess(folder);
  // Rights are requested only when the check itself worked, the folder is not writable and a grant
  // can help. Every other case falls through to the messages below.
  if (report && !report->writable && report->grantCanFix()) {
    if (!confirm(owner, title,
                 ui::tr("Give your user the rights to change %1?\n\nThe system asks for an administrator's password.")
                     .arg(text(folder))))
      return;
    const std::chrono::milliseconds wait = u.app->Limits.elevationWait;
    auto granted = underBusyBox<Error>(u, owner, title, ui::tr("Waiting for the administrator's password..."), false,
                                       wait, [&u, folder, wait](const Context&) {
                                         auto command = app::grantCommand(folder);
                                         if (!command) return command.error();
                                         return app::runElevated(u.app->ElevationProgram, *command, wait);
                                       });
    // A set inner Error means the grant failed. It is only logged, because the second check
    // decides what the player is told.
    if (granted && *granted) app::InfoNote("access: grant failed: {}", granted->text());
    report = app::checkAccess(folder);
  }
  if (!report) {
    tell(u.mw, title, ui::tr("Could not check the game folder: ") + text(report.error().text()));
    return;
  }
  app::InfoNote("access: {} is {}", folder, report->writable ? "writable" : "not writable: " + report->why());
  if (!report->writable) {
    tell(u.mw, title, accessProblem(*report));
    return;
  }
  tell(u.mw, title, ui::tr("The game folder can be changed. The launcher checks for updates again."));
  u.blockedFolder.clear();
  u.checkAgain();
}

void doUninstall(ui& u, QWidget* owner) {
  const QString title = ui::tr("Uninstall game");
  if (maintenanceBlocked(u, title) || refusedDuringUpdate(u, title)) return;
  if (!confirm(owner, title,
               ui::tr("Remove all game files from this PC?\n\n"
                      "The launcher stays so you can reinstall later. This cannot be undone.")))
    return;
  // Runs directly on the window thread, without a busy box. On an error the window's state stays
  // as it was.
  Result<app::UninstallResult> removed = app::Uninstall(*u.app);
  if (!removed) {
    tell(u.mw, title, ui::tr("Could not read the game folder: ") + text(removed.error().text()));
    return;
  }
  tell(u.mw, title,
       ui::tr("Uninstalled the game (%1 item(s) removed).\nStart the launcher again to reinstall.", nullptr,
              plural(removed->removed))
               .arg(text(fmtCount(removed->removed))) +
           leftBehind(fmtCount(static_cast<int64_t>(removed->failed.size())) + " item(s)", removed->failed));
  // Keeps PLAY off and makes startVerify and checkAgain return at once, also when some items could
  // not be removed.
  u.updateDone = false;
  u.refreshPlay();
  // The untranslated text is kept beside its translation; showClients puts idleStatus back in the
  // status row when no client or update runs.
  u.idleSource = QT_TRANSLATE_NOOP("ui", "Game removed - restart the launcher to reinstall");
  u.idleStatus = ui::tr(u.idleSource);
  u.status->setText(u.idleStatus);
}

}  // namespace quelta::gui
