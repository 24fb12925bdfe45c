/*
 * Thin forwarding layer from the app's names to the instance module, keeping no state of its own.
 * Results and errors pass through unchanged, and each ServeActivation overload moves its handler
 * into the listener call.
 */
#include "app/one_launcher.hpp"

#include <utility>

namespace quelta::app {

Error TakeLauncherLock() { return instance::Acquire(); }

Result<std::unique_ptr<ActivationListener>> ServeActivation(std::function<void()> handler) {
  return instance::listenForActivation(std::move(handler));
}

Result<std::unique_ptr<ActivationListener>> ServeActivation(
    std::function<void(const std::string& token)> handler) {
  return instance::listenForActivation(std::move(handler));
}

bool ActivateRunningLauncher() { return instance::activateRunning(); }

bool ActivateRunningLauncher(std::string_view token) { return instance::activateRunning(token); }

}  // namespace quelta::app
