// One launcher per user: the lock the window program takes at start-up and holds for its
// life, and the socket beside it through which another launcher, or `lumo-cli activate`,
// asks the running one to bring its window forward.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "instance/instance.hpp"

namespace quelta::app {

// "another launcher is running": the lock is held by another process.
inline const Error& ErrAnotherLauncher = instance::ErrAnotherLauncher;

// Takes the lock, on the start-up thread before any other thread exists (a restarting
// launcher's hand-over is waited for). ErrAnotherLauncher, or why there is no lock to take.
Error TakeLauncherLock();

// Serves the requests to come forward while it lives.
using ActivationListener = instance::ActivationListener;
// For the lock holder only: handler runs, on a thread of its own, for each request; the
// second form is given the request's compositor activation token ("" for none).
Result<std::unique_ptr<ActivationListener>> ServeActivation(std::function<void()> handler);
Result<std::unique_ptr<ActivationListener>> ServeActivation(
    std::function<void(const std::string& token)> handler);

// Asks the running launcher to bring its window forward: true when it answered. Takes no lock.
// The token (XDG_ACTIVATION_TOKEN), when it is a valid one, goes along.
bool ActivateRunningLauncher();
bool ActivateRunningLauncher(std::string_view token);

}  // namespace quelta::app
