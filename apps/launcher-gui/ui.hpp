// The main window's state record and the operations on it. Everything here runs on the
// window thread unless it says otherwise; background tasks reach the window only through
// post().
//
// Where each step lives:
//   window.cpp   building the widget tree, frostCards, the close rule, links, retranslate
//   display.cpp  onProgress, setProgress, setBar, the end of an update run, showOnline
//   tasks.cpp    runUpdate, runStatus, runNews (background tasks)
//   play.cpp     refreshPlay, paintPlay, the press flow, the running clients, the close rule
//   settings_dialog.cpp  openSettings and its save sequence, startPackUpdate, restart
//   maintenance.cpp      maintenanceBlocked, startVerify, doClean, doUninstall, doRepairAccess
//   retry.cpp    trying a failed update check or news load again, the Retry action
//   theme.cpp    the dark palette of dialogs, message boxes and tooltips
//   language.cpp the catalogues in force, src/app's texts in the window's language
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/accounts.hpp"
#include "app/app.hpp"
#include "app/play.hpp"
#include "artwork.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/rate_meter.hpp"
#include "poster.hpp"

class QBoxLayout;
class QCheckBox;
class QColor;
class QCompleter;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QRect;
class QTimer;
class QWidget;

namespace quelta::gui {

class Card;
class MainWindow;
class NewsList;
class PaintedButton;

// What an update run found besides its error, for the end of run display.
struct RunEnd {
  bool full = false;          // a verify and repair
  int64_t repaired = 0;       // files it installed again
  bool installed = true;      // the game folder holds an install
  std::string blockedFolder;  // the first folder it cannot change, after a permission error
};

struct ui {
  Q_DECLARE_TR_FUNCTIONS(ui)

 public:
  MainWindow* mw = nullptr;
  QWidget* col = nullptr;
  Card* newsCard = nullptr;
  Card* signCard = nullptr;
  QLabel* status = nullptr;
  QLabel* detail = nullptr;
  QWidget* barTrack = nullptr;
  QWidget* barFill = nullptr;
  QLineEdit* username = nullptr;
  QLineEdit* password = nullptr;
  QCheckBox* remember = nullptr;     // "Remember password"
  QCompleter* accountList = nullptr;  // the account field's drop-down of saved accounts
  PaintedButton* playBtn = nullptr;
  QString playText;
  QLabel* msg = nullptr;
  NewsList* news = nullptr;
  std::vector<std::string> newsLinks;  // the web address of each headline shown, "" for none
  QLabel* onlineLbl = nullptr;
  QLabel* serverLbl = nullptr;
  std::optional<bool> up;
  std::optional<int64_t> online;
  std::shared_ptr<app::App> app;
  bool updateDone = false;
  bool updating = false;
  // The last run's release was refused and the installed files do not match the last trusted
  // manifest: PLAY stays off until a run succeeds.
  bool untrustedInstall = false;
  QString idleStatus;
  // The untranslated text of idleStatus, for a change of language; none before a run ended.
  const char* idleSource = nullptr;
  bool multi = false;
  // This environment's saved accounts as last read, and the one to select at start (--account;
  // "" selects the last used one).
  std::vector<app::SavedAccount> savedAccounts;
  std::string startAccount;
  bool playBusy = false;
  bool playEnabled = false;
  std::atomic<bool> launching = false;  // a client is being started; the window must not close meanwhile
  // The speeds from the second report of a phase on; bps and fps keep the last known ones.
  RateMeter byteMeter{{.window = std::chrono::seconds(5), .warmUp = {}, .settle = {}}};
  RateMeter fileMeter{{.window = std::chrono::seconds(5), .warmUp = {}, .settle = {}}};
  app::Phase phase = app::Phase::None;
  int64_t shownFiles = 0;  // the file count of the last report shown
  std::optional<Clock::time_point> lastTick;
  double bps = 0;
  double fps = 0;

  // Limits that tests shorten; the defaults are the launcher's.
  std::chrono::milliseconds statusLimit{app::StatusLimit};
  std::chrono::milliseconds statusEvery{std::chrono::seconds(60)};
  std::chrono::milliseconds newsLimit{app::NewsLimit};
  std::chrono::milliseconds loginLimit{std::chrono::seconds(30)};

  // The window's links; run() sets the settings action to openSettings (settings_dialog.hpp).
  std::string communityURL;
  std::function<void()> openSettings;
  // Told each text PLAY is given, in order; tests follow the press flow with it.
  std::function<void(const QString&)> onPlayText;
  // Opens an address; openURL unless a test replaces it.
  std::function<void(const std::string&)> open;
  // Opens a news entry's address, saying why it could not; openLink unless a test replaces it.
  std::function<Error(const std::string&)> openNewsLink;

  // Hands the registry of running clients its callbacks: exits go to clientExited, changes
  // post showClients once the window exists. Before any client can start.
  explicit ui(std::shared_ptr<app::App> application);
  // Detaches from the registry, cancels the background tasks and waits for them, then
  // destroys the window.
  ~ui();
  ui(const ui&) = delete;
  ui& operator=(const ui&) = delete;

  // Builds the window with this title from these pictures, with the close rule (mayClose);
  // it is not shown yet.
  void buildWindow(const QString& title, const Artwork& artwork);
  // Runs apply now and again after each change of the window's language; apply sets texts
  // of widgets that live as long as the window.
  void keepTranslated(std::function<void()> apply);
  // Every text of the window anew in the language now in force (on each LanguageChange).
  void retranslate();
  void frostCards(const QImage& picture);

  // Display of update runs and the server state.
  void onProgress(const app::UpdateState& state);
  void setProgress(int64_t done, int64_t total);
  void setBar(double fraction);
  void updateEnded(const Error& err, const RunEnd& end = {});
  // Pre-loads the next version the last manifest announced, on a task of its own.
  void startPredownload();
  // A run that ended on a refused release (kind bad-signature): the reason in red, and PLAY
  // only for an installed version that still matches the last trusted manifest.
  void releaseRefused(const Error& err, bool installedTrusted);
  void showOnline();
  // The news card: the first four titles, each cut to the card's width; none gives the
  // "No news right now." text.
  void showHeadlines(const std::vector<std::string>& titles);
  // Opens the news entry at this index; one that cannot be opened says so in the detail line
  // and the log.
  void openNews(int index);
  // A news load that failed: "No news right now.", the cause in the tooltip and the log.
  void newsFailed(const Error& err);

  // Trying again (retry.cpp): a failed update check or news load is tried again after the
  // pauses of RunLimits::retryWaits, and at once by the Retry action; a good answer ends it.
  void scheduleUpdateRetry();
  void scheduleNewsRetry();
  // A normal update run, unless one runs or the game was uninstalled.
  void checkAgain();
  // The Retry action: whatever failed, now.
  void retryNow();
  // The pause before the next try after this many failures in a row.
  std::chrono::milliseconds retryWait(int failures) const;
  int updateFailures = 0;  // failed update runs in a row
  int newsFailures = 0;
  QTimer* updateRetry = nullptr;
  QTimer* newsRetry = nullptr;
  QPushButton* retryBtn = nullptr;
  // The first folder the last update run could not change; the settings dialog then offers
  // the access repair.
  std::string blockedFolder;  // in the status row while something failed
  // When the next update check comes, as the window shows it ("14:05"); empty when none is due.
  QString nextTry;

  void refreshPlay();
  Error paintPlay(QPainter& painter, const QRect& area);

  // The press flow: a press of PLAY or Enter in an edit reserves the account's client (a
  // refusal is shown at once); the sign-in and the launch (app::PlayAttempt) run on a task,
  // which posts the step (signedIn) and the outcome (finished) back to the window thread.
  void onPlay();
  void onFieldKey(int key);
  void signedIn();
  void finished(const app::PlayOutcome& outcome);
  void setMsg(const QString& text, const QColor& colour);
  // The text drawn on PLAY ("" draws "PLAY"), repainted.
  void setPlayText(const QString& text);
  void fail(const QString& text);
  // PLAY's text and the status line after the registry changed.
  void showClients();
  // The registry's exit report, on the client's watcher task: logs, and posts the message
  // (and the window's return once none runs).
  void clientExited(const app::RunningClient& client, const Error& err);
  // Saved accounts (accounts.cpp). Built with the sign-in card; selected once it exists.
  void addAccountWidgets(QBoxLayout* box);
  void selectStartAccount();
  void reloadAccounts();
  // Puts a saved account in the field (its saved spelling), the password field empty.
  void selectAccount(const QString& name);
  // Up, Down: the next or previous saved account; Delete at the end of one: forget it. True
  // when the key was taken.
  bool onAccountKey(int key);
  void askToForget(const QString& name);
  void rememberClicked(bool on);
  // The placeholder of the password field and the remember box follow the account field.
  void showAccountState();
  // The password field's placeholder for the account the account field names.
  QString passwordCue() const;
  // The saved account the account field names, if any.
  const app::SavedAccount* shownAccount() const;
  // The account field names a saved account whose password is saved, and none is typed.
  bool hasSavedPassword() const;
  // After a sign-in: the saved accounts again, and what became of the password if unsaved.
  void showSaveNote(const app::SaveNote& note);

  // The close rule: true when no client runs or starts; otherwise minimises the window and
  // says why.
  bool mayClose();

  // Background tasks, each on a thread of its own that the record owns.
  void startUpdate(bool full);
  void startStatus();
  void startNews();
  // The task bodies, for the threads above.
  void runUpdate(bool full, const Context& ctx);
  void runStatus(const Context& ctx);
  void runNews(const Context& ctx);

  // Safe from any thread.
  void post(std::function<void()> fn) { poster_.post(std::move(fn)); }
  // Ends every task's context: network requests stop, update runs clean up and return.
  void cancelTasks() { cancel_(); }
  // Waits up to timeout for running update runs to return; true when none runs any more.
  bool waitForUpdates(std::chrono::milliseconds timeout);

  // Restores the window from the task bar and brings it to the front.
  void bringForward();

  // The task threads not yet joined: a finished one is joined when the next task starts.
  size_t keptTaskThreads() const { return threads_.size(); }

 private:
  std::vector<std::function<void()>> translations_;
  // The titles showHeadlines was last given; none while the news is loading.
  std::optional<std::vector<std::string>> headlines_;
  // The Message of the last progress report that had one, as src/app wrote it.
  std::string shownMessage_;

  void frostCard(Card* card, const QImage& picture);
  void startTask(std::function<void(const Context&)> body);
  void startAttempt(app::PlayAttempt attempt, std::string secret, bool keep);
  // Repaints PLAY; its accessible name follows the drawn text.
  void repaintPlay();

  // What the registry's callbacks reach: this record while it lives.
  struct ClientEvents {
    std::mutex mu;
    ui* window = nullptr;
  };
  std::shared_ptr<ClientEvents> clientEvents_ = std::make_shared<ClientEvents>();

  WindowPoster poster_;
  Context tasks_;
  CancelFunc cancel_;
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Task> threads_;  // started and joined on the window thread
  std::mutex updatesMu_;
  std::condition_variable updatesDone_;
  int updatesRunning_ = 0;
};

}  // namespace quelta::gui
