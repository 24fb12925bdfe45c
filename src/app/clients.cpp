/*
 * Tracks accounts through one mutex, a set of reserved keys and a map of running clients, so each
 * check sees both states together. Reserve inserts a key; Slot::Release or Slot::Start takes it
 * out, and Start puts a running entry in its place. Two threads then follow the client: one sends
 * beats, the other waits for the exit and removes the entry.
 */
#include "app/clients.hpp"

#include <thread>

#include "app/app.hpp"
#include "core/text.hpp"

namespace quelta::app {

std::string accountKey(std::string_view name) { return toLower(trimSpace(name)); }

// The tests and the insert share one lock, so of two simultaneous calls for " Bob" and "bob" the
// second gets ErrAlreadyPlaying. The account test comes first and decides the error when both
// would apply.
Result<std::shared_ptr<Slot>> Clients::Reserve(std::string_view account, bool multi) {
  std::string key = accountKey(account);
  std::lock_guard lock(mu);
  if (reserved.contains(key)) return Unexpected(ErrAlreadyPlaying);
  for (const auto& [id, client] : running)
    if (accountKey(client.Account) == key) return Unexpected(ErrAlreadyPlaying);
  if (!multi && (!running.empty() || !reserved.empty())) return Unexpected(ErrClientRunning);
  reserved.insert(key);
  return std::make_shared<Slot>(shared_from_this(), std::string(trimSpace(account)));
}

std::vector<RunningClient> Clients::List() const {
  std::lock_guard lock(mu);
  std::vector<RunningClient> out;
  out.reserve(running.size());
  for (const auto& [id, client] : running) out.push_back(client);  // the map keeps ID order
  return out;
}

size_t Clients::Count() const {
  std::lock_guard lock(mu);
  return running.size();
}

bool Clients::Busy() const {
  std::lock_guard lock(mu);
  return !running.empty() || !reserved.empty();
}

void Slot::Release() {
  std::lock_guard lock(c->mu);
  // After the first release the key may belong to a newer reservation of the same account, which a
  // second erase would free.
  if (done) return;
  done = true;
  c->reserved.erase(accountKey(account));
}

RunningClient Slot::Start(int64_t authID, int pid, WaitFunc wait, HeartbeatRun beat) {
  RunningClient client;
  std::function<void()> onChange;
  {
    std::lock_guard lock(c->mu);
    // Key and running entry change places under one lock, so no Reserve in between finds the
    // account free.
    done = true;
    c->reserved.erase(accountKey(account));
    client = {.ID = ++c->next, .Account = account, .AuthID = authID, .PID = pid,
              .Started = std::chrono::system_clock::now()};
    c->running[client.ID] = client;
    // Copied here, called after unlocking: mu is not recursive, and a callback may ask List or
    // Count.
    onChange = c->OnChange;
  }
  if (onChange) onChange();

  auto [beatCtx, stopBeat] = withCancel(background());
  std::thread heartbeat([beat = std::move(beat), beatCtx] {
    if (beat) beat(beatCtx);
  });
  std::thread([registry = c, client, wait = std::move(wait), stopBeat, heartbeat = std::move(heartbeat)]() mutable {
    Error exitErr = wait ? wait() : Error();
    stopBeat();
    heartbeat.join();  // the exit is reported only once the heartbeat has stopped
    std::function<void(const RunningClient&, const Error&)> onExit;
    std::function<void()> onChange;
    {
      std::lock_guard lock(registry->mu);
      registry->running.erase(client.ID);
      onExit = registry->OnExit;
      onChange = registry->OnChange;
    }
    if (onExit) onExit(client, exitErr);
    if (onChange) onChange();
  }).detach();
  return client;
}

}  // namespace quelta::app
