// The guarded launch of the game client and the step from sign-in to the registry.
//
//   Play -> Launch: find the client, guardClient (digest through the held descriptor), the
//   command line, syncDPICompat, the program (the checked descriptor itself, or Wine for a
//   Windows client), the same-file check, start, for Wine the hold until it has the checked
//   file mapped; the guard closes on every way out.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/wine.hpp"
#include <quelta/build_settings.hpp>

#include "core/env.hpp"
#include "core/text.hpp"
#include "http/client.hpp"
#include "manifest/cache.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/taken_file.hpp"

namespace quelta::app {

namespace {

// Installs write 0644; a client run directly needs execute bits where read bits are.
Error makeExecutable(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::system(errno, "stat", path);
  mode_t wanted = st.st_mode | ((st.st_mode & 0444) >> 2);
  if ((wanted & 07777) == (st.st_mode & 07777)) return {};
  if (::fchmod(fd, wanted & 07777) != 0) return Error::system(errno, "chmod", path);
  return {};
}

// The data folder the prefixes live in; Wine makes a prefix itself but not its parent.
void makePrefixParent(const std::string& prefix) {
  ignoreError(files::mkdirAll(files::parentDir(prefix), 0755), "Wine reports a prefix folder it cannot create");
}

// Wine opens a Windows client by its name once it runs, after the launcher's checks. So the
// name is watched from before the same-file check on, and the guard is held until Wine has
// the checked file mapped.
class WineHold {
 public:
  // Made before the same-file check. Fails when the checked file's look among mappings
  // cannot be learned; a watch the system refuses gives way to a check of the name between
  // looks at Wine's mappings (noted).
  static Result<WineHold> prepare(const App& a, int fd, const std::string& exe) {
    auto checked = platform::MappedIdentity::of(fd);
    if (!checked) return Unexpected(checked.error());
    WineHold hold(fd, exe, std::move(*checked));
    if (auto watch = platform::NameWatch::start(exe)) hold.watch_.emplace(std::move(*watch));
    else a.note("play: {}; the client's name is checked between looks instead", watch.error());
    return hold;
  }

  // No error once wine has the checked file mapped, has ended, or limit has passed (noted).
  // ErrClientModified when the name may have come to name another file meanwhile, or wine
  // mapped another file by that name: wine is killed and reaped then.
  Error await(const App& a, platform::Process& wine, std::chrono::milliseconds limit) {
    for (auto deadline = std::chrono::steady_clock::now() + limit;;) {
      if (nameChanged()) return refuse(wine, ErrClientModified);
      switch (platform::mappingBelow(wine.pid(), checked_)) {
        case platform::Mapping::Same:
          return {};
        case platform::Mapping::Other:
          return refuse(wine, ErrClientModified);
        case platform::Mapping::None:
          break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        a.note("play: Wine had not mapped {} after {} ms; the client runs unwatched", exe_, limit.count());
        return {};
      }
      auto [look, stop] = withTimeout(background(), lookInterval);
      auto ended = wine.wait(look);
      if (ended) return {};  // its end is reported as any client's
      if (!is(ended.error(), ErrDeadlineExceeded)) return refuse(wine, ended.error());
    }
  }

 private:
  static constexpr std::chrono::milliseconds lookInterval{5};

  WineHold(int fd, std::string exe, platform::MappedIdentity checked)
      : fd_(fd), exe_(std::move(exe)), checked_(std::move(checked)) {}

  bool nameChanged() { return watch_ ? watch_->changed() : !platform::sameFile(fd_, exe_); }

  static Error refuse(platform::Process& wine, Error why) {
    ignoreError(wine.signal(SIGKILL), "a wine that is gone already needs no stopping");
    if (auto reaped = wine.wait(); !reaped) ignoreError(reaped.error(), "the child is gone either way");
    return why;
  }

  int fd_;
  std::string exe_;
  platform::MappedIdentity checked_;
  std::optional<platform::NameWatch> watch_;
};

}  // namespace

Result<files::Fd> openExclusive(const std::string& path) { return platform::openDenyingWriters(path); }

std::vector<std::string> LaunchArgs(const std::string& token, int64_t, const std::string& storeTicket,
                                    const std::string& server, int port, const std::string& storeURL) {
  std::vector<std::string> args{"-osk_server", server};
  if (port > 0) args.insert(args.end(), {"-p", std::to_string(port)});
  args.insert(args.end(), {"-osk_token", token, "-osk_store", StoreURLWithTicket(storeURL, storeTicket)});
  return args;
}

std::vector<std::string> PlainLaunchArgs(const std::string& server, int port) {
  std::vector<std::string> args{"-i", server};
  if (port > 0) args.insert(args.end(), {"-p", std::to_string(port)});
  return args;
}

const std::set<std::string>& trustedStoreHosts() {
  static const std::set<std::string> hosts = [] {
    std::set<std::string> out;
    for (std::string_view h : split(build::TrustedStoreHosts, ';'))
      if (!trimSpace(h).empty()) out.insert(toLower(trimSpace(h)));
    return out;
  }();
  return hosts;
}

std::string StoreURLWithTicket(const std::string& store, const std::string& ticket,
                               const std::set<std::string>& trusted) {
  if (ticket.empty()) return store;
  auto t = http::target(store);
  if (!t || t->scheme != "https" || t->hasUserInfo || !trusted.contains(toLower(t->host))) return store;
  if (!t->port.empty() && t->port != "443") return store;
  std::string out = http::withQueryValue(store, "t", ticket);
  return out.empty() ? store : out;
}

std::string StoreURLWithTicket(const std::string& store, const std::string& ticket) {
  return StoreURLWithTicket(store, ticket, trustedStoreHosts());
}

std::string App::measured() const {
  auto sha = measuredSHA.load();
  return sha ? *sha : "";
}

Result<GuardedClient> App::guardClient(const std::string& exe) {
  auto f = facts();
  std::string expected = f ? f->ClientSHA : "";
  if (expected.empty()) return GuardedClient{};
  auto fd = openExclusive(exe);
  if (!fd) return Unexpected(fd.error());
  auto sha = manifest::HashFile(fd->get(), exe);
  if (!sha) return Unexpected(sha.error());
  if (!equalFold(*sha, expected)) return Unexpected(ErrClientModified);
  return GuardedClient{std::move(*fd), std::move(*sha)};
}

Result<StartedProcess> App::Launch(const std::string& token, int64_t authID, const std::string& storeTicket) {
  std::string exe = files::join(Config.GameDir, Config.ClientExe.empty() ? "Client.exe" : Config.ClientExe);
  if (auto info = files::stat(exe); !info) return Unexpected(wrapf(info.error(), "game client not found"));

  auto guard = guardClient(exe);
  if (!guard) return Unexpected(guard.error());
  measuredSHA.store(std::make_shared<const std::string>(guard->sha));

  std::vector<std::string> args = Config.PlainLaunch
                                      ? PlainLaunchArgs(Config.GameServer, Config.GamePort)
                                      : LaunchArgs(token, authID, storeTicket, Config.GameServer, Config.GamePort,
                                                   Config.StoreURL);
  syncDPICompat(exe);
  return startClient(exe, *guard, std::move(args));
}

Result<StartedProcess> App::startClient(const std::string& exe, const GuardedClient& guard,
                                        std::vector<std::string> args) {
  // Without a guard the file is opened here only to tell its kind and set its mode.
  files::Fd unguarded;
  int fd = guard.fd.get();
  if (!guard.fd) {
    unguarded = files::Fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
    if (!unguarded) return Unexpected(Error::system(errno, "open", exe));
    fd = unguarded.get();
  }

  platform::Command command{.program = exe, .args = std::move(args), .workDir = Config.GameDir, .nullInput = true,
                               // The launcher never stops a client; neither does a Ctrl-C meant for it.
                               .ownProcessGroup = true};
  bool throughWine = windowsProgram(fd);
  auto wrapping = clientWrapping(*this, throughWine);
  if (!wrapping) return Unexpected(wrapping.error());
  if (throughWine) {
    if (wrapping->Wine.empty())
      return Unexpected(errorf("Wine is needed to start {}: install Debian's wine and wine64 packages, or set QUELTA_WINE",
                               exe));
    command.args.insert(command.args.begin(), exe);
    command.program = wrapping->Wine;
    if (auto f = facts(); f && !f->WineDLLOverrides.empty()) command.env.set("WINEDLLOVERRIDES", f->WineDLLOverrides);
    command.env = wine::PrefixEnvironment(std::move(command.env), wrapping->Prefix);
    makePrefixParent(wrapping->Prefix);
  } else if (Error err = makeExecutable(fd, exe)) {
    return Unexpected(err);
  }
  // The wrappers, in front of the client's command (or Wine's), start it by its name.
  bool byName = throughWine || !wrapping->Wrappers.empty();
  if (!wrapping->Wrappers.empty()) {
    command.args.insert(command.args.begin(), command.program);
    command.args.insert(command.args.begin(), wrapping->Wrappers.begin() + 1, wrapping->Wrappers.end());
    command.program = wrapping->Wrappers.front();
  }

  command.output = platform::Output::Nowhere;
  if (!envValue("QUELTA_DEBUG").empty()) {
    std::string log = files::join(Config.GameDir, "game-debug.log");
    // Opened once here so that a log that cannot be opened leaves the output unredirected.
    if (files::Fd probe(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)); probe) {
      command.output = platform::Output::File;
      command.outputFile = log;
    }
  }

  // A checked client runs from the checked descriptor itself, whatever its name names by
  // then; Wine and the wrappers take it by name and are held to the checked file.
  std::optional<WineHold> wineHold;
  if (guard.fd && byName) {
    auto hold = WineHold::prepare(*this, guard.fd.get(), exe);
    if (!hold) return Unexpected(hold.error());
    wineHold.emplace(std::move(*hold));
  } else if (guard.fd) {
    command.programFd = guard.fd.get();
  }
  // A lease does not stop a rename or deletion over the checked file.
  if (guard.fd && !platform::sameFile(guard.fd.get(), exe)) return Unexpected(ErrClientModified);
  auto process = platform::start(command);
  if (!process) return Unexpected(process.error());
  if (wineHold)
    if (Error err = wineHold->await(*this, *process, wineMapLimit)) return Unexpected(err);
  auto shared = std::make_shared<platform::Process>(std::move(*process));
  return StartedProcess{.PID = shared->pid(), .Wait = [shared]() -> Error {
                          auto status = shared->wait();
                          if (!status) return status.error();
                          return platform::exitError(*status);
                        }};
}

Result<RunningClient> App::Play(const std::shared_ptr<Slot>& slot, const std::string& token, int64_t authID,
                                const std::string& storeTicket) {
  std::lock_guard lock(launchMu);
  auto started = Launch(token, authID, storeTicket);
  if (!started) {
    slot->Release();
    return Unexpected(started.error());
  }
  HeartbeatRun beat = Heartbeat(token, authID, storeTicket, started->PID);
  return slot->Start(authID, started->PID, std::move(started->Wait), std::move(beat));
}

}  // namespace quelta::app
