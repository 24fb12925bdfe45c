#include "gui_test.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>

namespace quelta::gui::testing {

std::string offscreenPlatform() {
  return std::string("offscreen:configfile=") + QUELTA_OFFSCREEN_CONFIG;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void spin(std::chrono::milliseconds d) {
  (void)waitUntil([] { return false; }, d);
}

std::shared_ptr<app::App> testApp(const std::string& gameDir, const std::string& manifestURL,
                                  const std::string& cacheDir) {
  config::Config cfg;
  cfg.GameDir = gameDir;
  cfg.ManifestURL = manifestURL;
  auto a = app::New(nullptr, cfg);
  a->ManifestCacheDir = cacheDir;
  a->PackEnabled = [](const std::string&) { return false; };
  return a;
}

}  // namespace quelta::gui::testing
