// What the window tests share: the offscreen platform, waiting while the window thread runs
// its events, and an application object that reaches only the test's own server and folders.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "devserver/server.hpp"
#include "support/secret_service.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace quelta::gui::testing {

// QT_QPA_PLATFORM for the tests: offscreen, one 1920 x 1080 screen at 96 dots per inch.
std::string offscreenPlatform();

// The session bus of the whole test program (GLib reads its address once a process); main
// points DBUS_SESSION_BUS_ADDRESS at it. No Secret Service is on it until a test starts one.
quelta::testing::SecretServiceBus& sessionBus();

// Runs the window thread's events until pred holds or the time is up; returns pred().
bool waitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the window thread's events for a while.
void spin(std::chrono::milliseconds d);

// An App on this game folder and manifest address (and sign-in address, when given), its
// local manifest copy in cacheDir and no optional pack switched on. Every other endpoint is
// empty.
std::shared_ptr<app::App> testApp(const std::string& gameDir, const std::string& manifestURL,
                                  const std::string& cacheDir, const std::string& authURL = "");

// The user names of the sign-ins the devserver has recorded, in order.
std::vector<std::string> signedInNames(const devserver::Server& server);

// lumo-devserver as a process of its own, stopped with SIGSTOP once it listens: it takes
// connections and never answers. Continued and ended when destroyed.
class StoppedServer {
 public:
  StoppedServer();
  ~StoppedServer();
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;

  std::string url;     // "http://127.0.0.1:PORT"; empty when it did not start
  std::string tlsUrl;  // "https://127.0.0.1:PORT"

 private:
  quelta::testing::TempDir dir_;
  std::unique_ptr<quelta::testing::Subprocess> process_;
};

}  // namespace quelta::gui::testing
