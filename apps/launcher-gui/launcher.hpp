// The window program's entry point: the start-up sequence, the message loop and the end of
// the process.
//
// Steps, in order (run()):
//   --version / --help        answered before anything else
//   crash guard, logs         app::StartLogging: the crash guard, the launcher log, the
//                             debug log
//   single-instance lock      app::TakeLauncherLock; a second launcher asks the first to come
//                             forward and ends; the holder answers such requests
//   end signals               SIGINT and SIGTERM end the process like a closed window
//   configuration, App        app::Prepare, the "config:" line; the multi-client choice
//   remote configuration      RefreshConfig within 5 s; a failure is ignored, each refused
//                             value logged (the previous one stays)
//   self-update               SelfUpdate within 600 s; a started replacement ends this process
//   legacy migration          MigrateLegacy within 600 s; a hand-over ends this process
//   toolkit and window        QApplication, ui (which hands the running-client registry its
//                             callbacks), ui::buildWindow, the close rule
//   background tasks          the update run, the server status loop, the news fetch
//   crash notice              showCrashNotice, when the last run left a report not shown yet
//   message loop              under the crash guard; then endProcess
#pragma once

#include <QtCore/QString>
#include <functional>
#include <optional>
#include <string>

namespace quelta::gui {

struct ui;

struct Options {
  // Called once, when the main window's first frame has been painted.
  std::function<void()> onFirstPaint;
  // Called on the window thread once the window is shown, before the message loop.
  std::function<void(ui&)> onWindow;
};

// Runs the launcher; returns only for --version, --help and usage answers.
int run(int argc, char** argv, const Options& options = {});

// The window title of an environment.
QString windowTitle(const std::string& environment);

// The account --account NAME (or --account=NAME) names; "" without one.
std::string accountArgument(int argc, char** argv);

// The answer to --version or --help when argv asks for one.
std::optional<std::string> infoAnswer(int argc, char** argv);

}  // namespace quelta::gui
