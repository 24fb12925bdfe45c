// One launcher per user: a lock file in the runtime folder, held with flock for the life of
// the process, and a socket beside it through which a second launcher asks the first to bring
// its window forward.
//
// The lock's descriptor is never unlocked, closed or deleted: the kernel lets go of it however
// the process ends, so a crashed or killed launcher never blocks the next start. It is opened
// close-on-exec, and programs started through platform::start inherit no descriptor above 2,
// so nothing the launcher starts can hold the lock on after it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quelta::instance {

// "LumoQueltaLauncher": the lock is this name + ".lock", the socket this name + ".sock".
extern const std::string_view instanceName;
// "another launcher is running".
extern const Error ErrAnotherLauncher;

// One attempt at the lock. ErrAnotherLauncher while another process holds it; any other
// failure (no usable runtime folder, an unreadable lock file) is returned as it is. Taking it
// again in the process that holds it succeeds.
Error acquire();

// Takes the lock at start-up, on the start-up thread before any other thread exists. When
// QUELTA_LAUNCHER_RESTART is set and not empty (a restart hand-over), it is removed from the
// environment first and the attempt repeats every 200 ms for up to 15 s while the answer is
// ErrAnotherLauncher.
Error Acquire();

// The environment entry "QUELTA_LAUNCHER_RESTART=<this process id>" for the launcher a
// restart starts; it goes into that process's environment, never into ours.
std::string MarkRestart();

// Serves activation requests while it lives; stops serving when destroyed.
class ActivationListener {
 public:
  virtual ~ActivationListener() = default;
};

// For the lock holder only (an error otherwise, so no live socket is ever removed): replaces
// a stale "LumoQueltaLauncher.sock" beside the lock, binds it and serves it on a thread of its
// own. Each connection of a process of this user may send "activate\n", or "activate <token>\n"
// with the compositor's activation token (1 to 200 printable characters, no spaces), within
// 1 s and 256 bytes; then handler runs (on that thread) with the token ("" for none) and the
// peer is answered "ok\n". Anything else, any other user, and silence closes the connection.
// One connection is served at a time.
Result<std::unique_ptr<ActivationListener>> listenForActivation(
    std::function<void(const std::string& token)> handler);
Result<std::unique_ptr<ActivationListener>> listenForActivation(std::function<void()> handler);

// Asks the running launcher to bring its window forward: true when it answered "ok\n" within
// 1 s. Takes no lock. The token, when it is a valid one, goes along so that a Wayland
// compositor lets the window come forward; an invalid one is left out.
bool activateRunning();
bool activateRunning(std::string_view token);

}  // namespace quelta::instance
