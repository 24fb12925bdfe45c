/*
 * Helpers that let a test drive the window from its own thread and point it at local servers.
 * Waiting rests on waitUntil, which runs Qt's events between two looks at a condition; spin and
 * the reading of a server's port files are built on it. testApp builds an application object whose
 * cache and preferences live in the given folder. StoppedServer starts a devserver, learns its
 * ports from files and then freezes it, so that tests can meet a server that never answers.
 */
#include "gui_test.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <signal.h>

#include "core/text.hpp"
#include "prefs/prefs.hpp"

namespace quelta::gui::testing {

// A name appears once for each sign-in, so repeats are kept.
std::vector<std::string> signedInNames(const devserver::Server& server) {
  std::vector<std::string> names;
  for (const auto& e : server.events())
    if (e.kind == "sign-in")
      for (const auto& [key, value] : e.params)
        if (key == "username") names.push_back(value);
  return names;
}

quelta::testing::SecretServiceBus& sessionBus() {
  static quelta::testing::SecretServiceBus bus(quelta::testing::SecretServiceBus::Provider::None);
  return bus;
}

std::string offscreenPlatform() {
  return std::string("offscreen:configfile=") + QUELTA_OFFSCREEN_CONFIG;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    // The condition is tested before the clock, so one that already holds returns true without
    // running any events.
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The short sleep keeps the loop from taking a whole processor core while nothing happens.
    QThread::msleep(2);
  }
  return true;
}

void spin(std::chrono::milliseconds d) {
  (void)waitUntil([] { return false; }, d);
}

std::shared_ptr<app::App> testApp(const std::string& gameDir, const std::string& manifestURL,
                                  const std::string& cacheDir, const std::string& authURL) {
  config::Config cfg;
  cfg.GameDir = gameDir;
  cfg.ManifestURL = manifestURL;
  cfg.AuthURL = authURL;
  auto a = app::New(nullptr, cfg);
  a->ManifestCacheDir = cacheDir;
  // The test's own preferences (saved accounts among them), never the user's.
  a->usePreferences(prefs::Store(cacheDir + "/prefs"));
  a->PackEnabled = [](const std::string&) { return false; };
  return a;
}

namespace {

// The port a server wrote to this file, once it has.
std::string portIn(const quelta::testing::TempDir& dir, const std::string& name) {
  // Stays empty when nothing was written within ten seconds; the caller takes that as a failed
  // start.
  std::string port;
  (void)waitUntil([&] { return !(port = std::string(trimSpace(dir.read(name)))).empty(); },
                  std::chrono::seconds(10));
  return port;
}

}  // namespace

StoppedServer::StoppedServer() {
  auto started = quelta::testing::Subprocess::start(
      {quelta::testing::programPath("lumo-devserver"), "--quiet", "--port", "0", "--port-file",
       dir_.file("port"), "--tls-port", "0", "--tls-port-file", dir_.file("tls-port")},
      {{"PATH", "/usr/bin:/bin"}});
  if (!started) return;
  process_ = std::move(*started);
  std::string port = portIn(dir_, "port");
  std::string tlsPort = portIn(dir_, "tls-port");
  if (port.empty() || tlsPort.empty()) return;
  // Both ports must be read first, as a stopped process writes no files. The addresses are set
  // last, so every early return leaves them empty.
  process_->signal(SIGSTOP);
  url = "http://127.0.0.1:" + port;
  tlsUrl = "https://127.0.0.1:" + tlsPort;
}

StoppedServer::~StoppedServer() {
  if (!process_) return;
  // A stopped process acts on SIGTERM only once it is continued, so both signals are needed.
  process_->signal(SIGCONT);
  process_->signal(SIGTERM);
}

}  // namespace quelta::gui::testing
