#include "wine/runners.hpp"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "core/context.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace quelta::wine {

const Error ErrNoRunner = Error::make("no such Wine runner", Category::NotInstalled);
const Error ErrBrokenRunner = Error::make("broken Wine runner");

namespace {

constexpr size_t maxVersionBytes = 100;

std::string installedWine(const Places& places, const std::string& name) {
  return files::join(files::join(files::join(places.runnersDir(), name), "bin"), "wine");
}

bool executableFile(const std::string& path) { return !platform::lookPath(path, "").empty(); }

// "text: cause" of kind ErrBrokenRunner.
Error broken(const std::string& text, Error cause = {}) {
  std::string full = cause ? text + ": " + cause.text() : text;
  return Error::ofType(ErrBrokenRunner, std::move(full), std::move(cause));
}

// Ends a runner that did not answer and everything it started (its own process group).
void stop(platform::Process& process) {
  ::kill(-process.pid(), SIGKILL);
  if (auto reaped = process.wait(); !reaped) ignoreError(reaped.error(), "the runner is gone either way");
}

// Wine's warnings share the output ("it looks like wine32 is missing"): the first line that
// starts with "wine", else the first that is not empty.
std::string versionLine(std::string_view text) {
  std::string_view line;
  for (std::string_view l : split(text, '\n')) {
    l = trimSpace(l);
    if (line.empty()) line = l;
    if (toLower(l.substr(0, 4)) == "wine") {
      line = l;
      break;
    }
  }
  std::string shown = escapeControls(line);
  return shown.size() > maxVersionBytes ? shown.substr(0, maxVersionBytes) : shown;
}

}  // namespace

Places Places::ofUser() {
  std::string data = platform::userDataDir();
  return {.DataDir = data.empty() ? "" : files::join(data, "LumoQuelta")};
}

std::string Places::runnersDir() const { return files::join(DataDir, "runners"); }
std::string Places::defaultPrefix() const { return files::join(DataDir, "wine"); }

std::string SystemWine(const platform::Environ& env) {
  std::string path = env.get("PATH").value_or("");
  if (auto chosen = env.get("QUELTA_WINE"); chosen && !chosen->empty()) return platform::lookPath(*chosen, path);
  std::string wine = platform::lookPath("wine", path);
  return wine.empty() ? platform::lookPath("wine64", path) : wine;
}

Result<Runner> Locate(const Places& places, const std::string& choice, const platform::Environ& env) {
  if (choice.empty() || choice == SystemChoice)
    return Runner{.Name = SystemChoice, .Kind = RunnerKind::System, .Wine = SystemWine(env)};
  if (choice.find('/') == std::string::npos) {
    std::string wine = installedWine(places, choice);
    if (choice == "." || choice == ".." || !executableFile(wine))
      return Unexpected(Error::ofType(ErrNoRunner, fmt::format("no Wine runner {} in {}", quote(choice),
                                                               places.runnersDir()), {}));
    return Runner{.Name = choice, .Kind = RunnerKind::Installed, .Wine = wine};
  }
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(choice, ec).lexically_normal().string();
  if (ec || !executableFile(absolute))
    return Unexpected(Error::ofType(ErrNoRunner, fmt::format("{} is no wine program", quote(choice)), {}));
  return Runner{.Name = absolute, .Kind = RunnerKind::Path, .Wine = absolute};
}

Result<std::string> Probe(const Runner& runner, const Places& places, const platform::Environ& env,
                          std::chrono::milliseconds limit) {
  if (runner.Wine.empty()) return Unexpected(broken("no Wine found: install Debian's wine and wine64 packages"));
  if (Error err = files::mkdirAll(places.DataDir, 0755)) return Unexpected(err);
  auto out = files::TempFile::create(places.DataDir, ".wine-version-*.tmp");
  if (!out) return Unexpected(out.error());
  platform::Command command{.program = runner.Wine, .args = {"--version"}, .env = env,
                               .output = platform::Output::File, .outputFile = out->path(), .nullInput = true,
                               .ownProcessGroup = true};
  auto process = platform::start(command);
  if (!process) return Unexpected(broken(fmt::format("{} does not start", runner.Wine), process.error()));
  auto [ctx, cancel] = withTimeout(background(), limit);
  auto status = process->wait(ctx);
  if (!status && is(status.error(), ErrDeadlineExceeded)) {
    stop(*process);
    return Unexpected(broken(fmt::format("{} did not answer --version within {} s", runner.Wine,
                                         std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
  }
  if (!status) return Unexpected(broken(fmt::format("{} --version", runner.Wine), status.error()));
  if (Error err = platform::exitError(*status)) return Unexpected(broken(fmt::format("{} --version", runner.Wine), err));
  auto text = files::readFile(out->path(), 4096);
  if (!text) return Unexpected(text.error());
  std::string version = versionLine(*text);
  if (version.empty()) return Unexpected(broken(fmt::format("{} --version said nothing", runner.Wine)));
  return version;
}

std::vector<Runner> ListRunners(const Places& places, const platform::Environ& env, std::chrono::milliseconds limit) {
  std::vector<Runner> runners{*Locate(places, SystemChoice, env)};
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(places.runnersDir(), ec), end; !ec && it != end; it.increment(ec))
    if (executableFile(installedWine(places, it->path().filename().string())))
      names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  for (const auto& name : names)
    if (auto found = Locate(places, name, env)) runners.push_back(std::move(*found));

  std::vector<std::future<Result<std::string>>> answers;
  for (const auto& r : runners)
    answers.push_back(std::async(std::launch::async, [&r, &places, &env, limit] { return Probe(r, places, env, limit); }));
  for (size_t i = 0; i < runners.size(); ++i) {
    auto version = answers[i].get();
    if (version) runners[i].Version = std::move(*version);
    else runners[i].Broken = version.error();
  }
  return runners;
}

}  // namespace quelta::wine
