/*
 * Turns the stored Wine settings of the environment in effect into runners, prefixes and command
 * lines. Nothing is cached between calls: settings are loaded and the runner located anew, so a
 * stored change counts from the next call. The tools on a prefix share one lookup, which goes from
 * settings to runner to prefix. Locating a runner does not show that it works; that takes a probe
 * for its version, made before a choice is stored and before a Windows client is launched.
 */
#include "app/wine.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "app/app.hpp"
#include "core/files.hpp"
#include "platform/process.hpp"
#include "wine/wrappers.hpp"

namespace quelta::app {

namespace {

using namespace std::chrono_literals;

// How long a prefix's wineserver has to end.
constexpr auto stopLimit = 30s;

wine::SettingsFile settingsFile(const App& a) { return wine::SettingsFile(files::parentDir(a.Preferences.path())); }
std::string environmentName(const App& a) { return a.Preferences.EffectiveEnvironment().name; }

struct Chosen {
  wine::Places places;
  platform::Environ env;
  WineRunner runner;
  std::string prefix;  // the runner's own
};

// Stops at the first failure, so a caller holds either a complete set or an error. The runner is
// located but not probed, so it may still turn out broken.
Result<Chosen> chosen(const App& a) {
  auto settings = LoadWineSettings(a);
  if (!settings) return Unexpected(settings.error());
  Chosen c{.places = wine::Places::ofUser(), .env = platform::Environ::current()};
  auto runner = wine::Locate(c.places, settings->Runner, c.env);
  if (!runner) return Unexpected(runner.error());
  c.runner = std::move(*runner);
  c.prefix = wine::PrefixOf(c.places, c.runner);
  return c;
}

// Whether the game folder's client is a Windows program; false when it is missing.
bool windowsClient(const App& a) {
  std::string exe = files::join(a.Config.GameDir, a.Config.ClientExe.empty() ? "Client.exe" : a.Config.ClientExe);
  files::Fd fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
  // A failed open gives false before anything is read, so a missing client is treated like a
  // native one.
  return fd && windowsProgram(fd.get());
}

// Returns once the program has ended and been reaped, or with an error when it cannot start,
// exceeds the limit or exits badly.
Error runToEnd(const platform::Command& command, std::chrono::milliseconds limit) {
  auto process = platform::start(command);
  if (!process) return process.error();
  auto [ctx, cancel] = withTimeout(background(), limit);
  auto status = process->wait(ctx);
  if (!status) {
    // Reached when the wait fails, as when the limit runs out. The program is killed first,
    // because the second wait has no limit and would otherwise last as long as the program does.
    ignoreError(process->signal(SIGKILL), "a program that is gone needs no stopping");
    if (auto reaped = process->wait(); !reaped) ignoreError(reaped.error(), "the child is gone either way");
    return Error::wrap(status.error(), command.program);
  }
  return Error::wrap(platform::exitError(*status), command.program);
}

}  // namespace

// Reads at offset 0 without moving the descriptor's own position, so the caller can still read
// from where it was. A one-byte file yields 1 instead of 2 and counts as no Windows program.
bool windowsProgram(int fd) {
  char magic[2] = {};
  return ::pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

Result<WineSettings> LoadWineSettings(const App& a) { return settingsFile(a).Load(environmentName(a)); }

Error ChangeWineSettings(const App& a, const std::function<void(WineSettings&)>& change) {
  auto changed = LoadWineSettings(a);
  if (!changed) return changed.error();
  // The change runs on a loaded copy, which reaches the file only after the check below has
  // passed.
  change(*changed);
  // A wrapper not installed yet may be switched on; it is named before the next sign-in.
  if (Error err = wine::CheckScope(changed->Scope)) return err;
  return settingsFile(a).Update(environmentName(a), [&](WineSettings& s) { s = *changed; });
}

Result<WineRunners> ListWineRunners(const App& a) {
  auto settings = LoadWineSettings(a);
  if (!settings) return Unexpected(settings.error());
  auto places = wine::Places::ofUser();
  auto env = platform::Environ::current();
  WineRunners out{.Runners = wine::ListRunners(places, env)};
  auto runner = wine::Locate(places, settings->Runner, env);
  // A runner that is gone does not fail the call: the list is still returned, with the stored name
  // and the reason beside it.
  if (runner) out.Chosen = runner->Name;
  else out.Chosen = settings->Runner, out.ChosenMissing = runner.error();
  return out;
}

Result<WineRunner> UseWineRunner(const App& a, const std::string& choice) {
  auto places = wine::Places::ofUser();
  auto env = platform::Environ::current();
  auto runner = wine::Locate(places, choice, env);
  if (!runner) return Unexpected(runner.error());
  // Probed before storing, so a runner that gives no version cannot replace the earlier choice.
  auto version = wine::Probe(*runner, places, env);
  if (!version) return Unexpected(version.error());
  runner->Version = std::move(*version);
  // A path is stored as found, so a later working folder names the same program.
  std::string stored = runner->Kind == wine::RunnerKind::System ? "" : runner->Name;
  if (Error err = ChangeWineSettings(a, [&](WineSettings& s) { s.Runner = stored; })) return Unexpected(err);
  return runner;
}

Result<WinePrefixInfo> WineInfo(const App& a) {
  auto c = chosen(a);
  if (!c) return Unexpected(c.error());
  // Read back from the built environment, because the player's WINEPREFIX may override the
  // runner's own prefix. This relies on PrefixEnvironment leaving the variable set.
  WinePrefixInfo info{.Runner = c->runner, .Prefix = *wine::PrefixEnvironment(c->env, c->prefix).get("WINEPREFIX")};
  auto version = wine::Probe(c->runner, c->places, c->env);
  // A failed probe is recorded in the answer, so the prefix is still described for a broken
  // runner.
  if (version) info.Runner.Version = std::move(*version);
  else info.Runner.Broken = version.error();
  info.Exists = files::exists(info.Prefix);
  info.Size = wine::Size(info.Prefix);
  return info;
}

Error OpenWinecfg(const App& a, bool wait) {
  auto c = chosen(a);
  if (!c) return c.error();
  // Without a wine program there is nothing to start; the probe is made for the error that says
  // why.
  if (c->runner.Wine.empty())
    if (auto none = wine::Probe(c->runner, c->places, c->env); !none) return none.error();
  ignoreError(files::mkdirAll(c->places.DataDir, 0755), "Wine reports a prefix folder it cannot create");
  auto command = wine::WinecfgCommand(c->runner, c->prefix, c->env);
  // Only a failure to start is reported on this path; the exit status is not seen.
  if (!wait) return platform::startDetached(command);
  auto process = platform::start(command);
  if (!process) return process.error();
  auto status = process->wait();
  if (!status) return status.error();
  return Error::wrap(platform::exitError(*status), "winecfg");
}

Error StopWinePrefix(const App& a) {
  auto c = chosen(a);
  if (!c) return c.error();
  auto command = wine::KillCommand(c->runner, c->prefix, c->env);
  if (!command) return command.error();
  return runToEnd(*command, stopLimit);
}

Result<std::string> ResetWinePrefix(const App& a) {
  if (a.Clients->Busy()) return Unexpected(ErrClientRunning);
  auto c = chosen(a);
  if (!c) return Unexpected(c.error());
  // Moves the prefix that WineInfo reports, the player's own WINEPREFIX included.
  return wine::Reset(*wine::PrefixEnvironment(c->env, c->prefix).get("WINEPREFIX"), std::chrono::system_clock::now());
}

Error CheckWineLaunch(const App& a) {
  bool throughWine = windowsClient(a);
  // Wrappers are checked for native clients too, since these also start under them.
  auto wrapping = clientWrapping(a, throughWine);
  if (!wrapping) return wrapping.error();
  if (!throughWine) return {};
  auto c = chosen(a);
  if (!c) return c.error();
  auto version = wine::Probe(c->runner, c->places, c->env);
  return version ? Error{} : version.error();
}

Result<ClientWrapping> clientWrapping(const App& a, bool throughWine) {
  auto settings = LoadWineSettings(a);
  if (!settings) return Unexpected(settings.error());
  auto env = platform::Environ::current();
  auto wrappers = wine::WrapperCommand(*settings, env.get("PATH").value_or(""));
  if (!wrappers) return Unexpected(wrappers.error());
  ClientWrapping out{.Wrappers = std::move(*wrappers)};
  // A native client needs no runner, so a missing one cannot fail its launch; Wine and Prefix stay
  // empty.
  if (!throughWine) return out;
  auto c = chosen(a);
  if (!c) return Unexpected(c.error());
  out.Wine = c->runner.Wine;
  // This is the runner's own prefix; the player's WINEPREFIX is not applied here.
  out.Prefix = c->prefix;
  return out;
}

}  // namespace quelta::app
