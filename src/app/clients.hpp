// The registry of the game clients this launcher started: a reservation (Slot) per account
// before sign-in, turned into a RunningClient once the process has started, watched until it
// exits. One account plays at most once; with multi off, at most one client runs or is being
// started at all.
//
// Threads: every operation may be called from any thread. Callbacks are never called while
// the registry's lock is held; OnChange after a start runs on the thread that called Start,
// the exit report (OnExit, then OnChange) on the client's watcher task.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta::app {

// One started client, a value record.
struct RunningClient {
  int64_t ID = 0;       // 1 for the first client of this run, then one more each; never reused
  std::string Account;  // as typed, surrounding white space removed
  int64_t AuthID = 0;
  int PID = 0;
  std::chrono::system_clock::time_point Started;
};

// Runs a client's heartbeat until its context is cancelled, and returns soon after.
using HeartbeatRun = std::function<void(const Context&)>;
// Blocks until the client's process exits; its exit error (none for exit code 0).
using WaitFunc = std::function<Error()>;

// The name with surrounding white space removed, in lower case: accounts are the same when
// their keys are.
std::string accountKey(std::string_view name);

class Clients;

// One reservation. Release and Start each act once: after either, Release does nothing.
class Slot {
 public:
  Slot(std::shared_ptr<Clients> c, std::string account) : c(std::move(c)), account(std::move(account)) {}

  // Gives an unused reservation back.
  void Release();
  // Registers the started client (ID, account, authID, pid, now), calls OnChange, and starts
  // its two tasks: A runs beat (when given) until B cancels it; B calls wait, stops the
  // heartbeat, waits for A to return, removes the client and reports OnExit(client, exit
  // error), then OnChange. Called only on a slot that was not released.
  RunningClient Start(int64_t authID, int pid, WaitFunc wait, HeartbeatRun beat);

  const std::string& Account() const { return account; }

 private:
  friend class Clients;
  std::shared_ptr<Clients> c;  // keeps the registry alive for the exit watcher
  std::string account;
  bool done = false;  // guarded by c->mu
};

class Clients : public std::enable_shared_from_this<Clients> {
 public:
  // Set before the first client starts; each may be absent.
  std::function<void()> OnChange;
  std::function<void(const RunningClient&, const Error&)> OnExit;

  // Made only this way: the exit watchers hold on to the registry.
  static std::shared_ptr<Clients> create() { return std::shared_ptr<Clients>(new Clients()); }

  // A reservation for account; ErrAlreadyPlaying when that account holds one or plays,
  // ErrClientRunning when multi is false and any client runs or any reservation is held.
  Result<std::shared_ptr<Slot>> Reserve(std::string_view account, bool multi);
  // The running clients in start order.
  std::vector<RunningClient> List() const;
  // Running clients; reservations not counted.
  size_t Count() const;
  // A client runs or a reservation is held.
  bool Busy() const;

 private:
  friend class Slot;
  Clients() = default;

  mutable std::mutex mu;
  int64_t next = 0;
  std::map<int64_t, RunningClient> running;
  std::set<std::string> reserved;
};

}  // namespace quelta::app
