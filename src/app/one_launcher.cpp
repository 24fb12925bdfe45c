#include "app/one_launcher.hpp"

#include <utility>

namespace quelta::app {

Error TakeLauncherLock() { return instance::Acquire(); }

Result<std::unique_ptr<ActivationListener>> ServeActivation(std::function<void()> handler) {
  return instance::listenForActivation(std::move(handler));
}

bool ActivateRunningLauncher() { return instance::activateRunning(); }

}  // namespace quelta::app
