#include "launcher.hpp"

#include <signal.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <atomic>
#include <cstdio>
#include <thread>

#include "app/app.hpp"
#include "app/desktop.hpp"
#include "app/diagnostics.hpp"
#include "app/gamepad.hpp"
#include "app/one_launcher.hpp"
#include "app/options.hpp"
#include "app/signed.hpp"
#include "app/startup.hpp"
#include "app/system.hpp"
#include "core/text.hpp"
#include "diagnostics_view.hpp"
#include "gamepad_keys.hpp"
#include "language.hpp"
#include "quelta/build_settings.hpp"
#include "session.hpp"
#include "settings_dialog.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

namespace {

constexpr auto updateExitWait = std::chrono::seconds(2);
constexpr auto migrationLimit = std::chrono::seconds(600);

constexpr const char* helpText =
    R"(Usage: lumo-launcher [--account NAME] [--version] [--help] [toolkit options]

Keeps Lumo Quelta up to date, signs you in and starts the game.

Options:
  --account NAME  start with this saved account selected
  --version   print the launcher version and exit
  --help      print this help and exit
Any other argument goes to the window toolkit (Qt) and is kept when the launcher restarts.

Environment variables:
  QUELTA_MANIFEST_URL, QUELTA_NEWS_URL, QUELTA_AUTH_URL, QUELTA_SELFUPDATE_URL,
  QUELTA_CLIENT_CONFIG_URL, QUELTA_STORE_URL, QUELTA_WEB_URL, QUELTA_STATUS_URL,
  QUELTA_BEAT_URL, QUELTA_EVENT_URL   the service's endpoints
  QUELTA_GAME_SERVER, QUELTA_GAME_PORT   the game server the client connects to
  QUELTA_GAME_DIR            the game folder
  QUELTA_CA_BUNDLE           an extra PEM file of trusted certificate authorities
  QUELTA_DEV                 allow the developer environment
  QUELTA_DEBUG               write launcher-debug.log (beside the launcher, else in
                             $XDG_STATE_HOME/LumoQuelta, by default ~/.local/state/LumoQuelta)
  QUELTA_LAUNCHER_RESTART    set by a launcher that restarts itself
  QT_QPA_PLATFORM            the toolkit's display back end (offscreen runs without a display)
)";

// The window state once it exists, for the end-signal thread.
std::atomic<ui*> running{nullptr};

// Ends the process: the tasks are cancelled, an update run gets a short while to remove its
// temporary files, then the process exits without running static destructors that the
// remaining threads may still use.
[[noreturn]] void endProcess(ui* u) {
  if (u != nullptr) {
    u->cancelTasks();
    (void)u->waitForUpdates(updateExitWait);
  }
  std::fflush(nullptr);
  ::_exit(0);
}

// SIGINT and SIGTERM are taken by a thread of their own, so nothing runs in a signal handler.
// The mask goes first, before any thread starts, so that every thread inherits it.
sigset_t blockEndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void takeEndSignals(sigset_t set) {
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    endProcess(running.load());
  }).detach();
}

// The single-instance lock. Returns false when another launcher holds it: that one has been
// asked to come forward (with this start's activation token, for a Wayland compositor) and
// this process has nothing more to do. Under Steam nothing is handed over: Steam shows only
// the process it started, so a window of an earlier start cannot come forward there.
bool takeLock(const app::DesktopSession& session) {
  Error err = app::TakeLauncherLock();
  if (is(err, app::ErrAnotherLauncher)) {
    if (session.steam) {
      app::InfoNote(
          "instance: another launcher is running - under Steam this start ends without a "
          "hand-over");
      return false;
    }
    app::InfoNote("instance: another launcher is running - bringing it to the front{}",
                   session.activationToken.empty() ? "" : " (with an activation token)");
    (void)app::ActivateRunningLauncher(session.activationToken);
    return false;
  }
  if (err)
    app::InfoNote("instance: lock unavailable, assuming no other launcher runs: {}", err.text());
  return true;
}

// The launcher's own update. True when a newer launcher has been started in this one's stead.
bool replacedBySelfUpdate(app::App& a) {
  auto [limited, cancel] = withTimeout(background(), app::SelfUpdateLimit);
  Result<bool> restarting = app::SelfUpdate(a, limited);
  cancel();
  if (!restarting) app::InfoNote("selfupdate: {}", restarting.error().text());
  return restarting.value_or(false);
}

// The move of an old launcher's install. True when the installed launcher has taken over.
bool handedOverByMigration(app::App& a) {
  auto [limited, cancel] = withTimeout(background(), migrationLimit);
  Result<bool> handedOver = app::MigrateLegacy(a, limited);
  cancel();
  if (!handedOver) app::InfoNote("migrate: {}", handedOver.error().text());
  return handedOver.value_or(false);
}

// A second launcher's request: the window comes forward once it exists; before that the
// request is ignored.
void answerActivation(const std::string& token) {
  app::DebugNote("instance: activation request (token {})", token.empty() ? "none" : quote(token));
  if (ui* u = running.load()) u->post([u, token] { comeForward(u->mw, token); });
}

}  // namespace

QString windowTitle(const std::string& environment) {
  if (environment == "staging") return ui::tr("Lumo Quelta - TEST SERVER (data may be wiped)");
  return ui::tr("Lumo Quelta");
}

std::optional<std::string> infoAnswer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version") return app::LauncherVersion() + "\n" + app::TrustRootSummary();
    if (arg == "--help") return std::string(helpText);
  }
  return std::nullopt;
}

std::string accountArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--account" && i + 1 < argc) return std::string(trimSpace(argv[i + 1]));
    if (arg.starts_with("--account=")) return std::string(trimSpace(arg.substr(10)));
  }
  return "";
}

int run(int argc, char** argv, const Options& options) {
  if (auto answer = infoAnswer(argc, argv)) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  app::StartLogging("lumo-launcher", true);
  sigset_t endSignals = blockEndSignals();
  const app::DesktopSession session = app::CurrentDesktop();
  if (!takeLock(session)) return 0;
  takeEndSignals(endSignals);
  // Only the lock holder may serve the socket; without the lock there is none to serve.
  auto listener = app::ServeActivation(answerActivation);

  app::Started started = app::Prepare();
  app::LogInfo(app::ConfigLine(*started.app, started.environment));
  const bool multiClient = app::MultiClientAllowed(*started.app);
  app::ApplyDebugLogChoice(*started.app);

  // The service's client configuration; whatever it answers, the start-up goes on.
  {
    auto [limited, cancel] = withTimeout(background(), app::RemoteConfigLimit);
    // A failure is neither shown nor logged: without it the built-in configuration stays in
    // force. A value the service got wrong is logged, so a broken document can be found.
    Result<remotecfg::Outcome> applied = app::RefreshConfig(*started.app, limited);
    cancel();
    if (applied) {
      for (const std::string& refused : applied->refused)
        app::DebugNote("config: refused from the service, the previous value stays: {}", refused);
    }
  }
  // The window program may ask for the rights to move an old install (the system's prompt).
  started.app->AllowElevation = true;
  if (replacedBySelfUpdate(*started.app) || handedOverByMigration(*started.app)) endProcess(nullptr);

  prepareToolkit(session);
  QApplication::setDesktopFileName(QStringLiteral("lumo-launcher"));
  QApplication toolkit(argc, argv);
  app::DebugNote("window: platform {}{}", QGuiApplication::platformName().toStdString(),
                  session.gamescope ? " (gamescope)" : "");
  if (session.gamescope) {
    toolkit.installEventFilter(new OnScreenKeyboard(
        [] {
          ignoreError(app::OpenOnScreenKeyboard(),
                      "without Steam's keyboard the field still takes keys");
        },
        &toolkit));
  }
  applyLanguage(*started.app);
  ui u(started.app);
  u.multi = multiClient;
  u.startAccount = accountArgument(argc, argv);
  u.communityURL = std::string(build::CommunityURL);
  u.openSettings = [&u] { openSettings(u); };
  u.buildWindow(windowTitle(started.environment.name), Artwork::embedded());
  u.keepTranslated([&u, environment = started.environment.name] { u.mw->setWindowTitle(windowTitle(environment)); });
  u.mw->onFirstPaint = options.onFirstPaint;
  if (session.gamescope) placeForGamescope(u.mw);
  running.store(&u);

  u.updating = true;
  u.startUpdate(false);
  u.startStatus();
  u.startNews();

  u.mw->show();
  showCrashNotice(u);
  if (auto pad = app::GamepadReader::open())
    new GamepadKeys(
        std::move(*pad), [&u] { u.onPlay(); }, &toolkit);
  else
    app::DebugNote("{}", pad.error().text());
  if (options.onWindow) options.onWindow(u);
  app::RunReportingCrashes([&] { return toolkit.exec(); });
  endProcess(&u);
}

}  // namespace quelta::gui
