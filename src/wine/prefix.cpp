#include "wine/prefix.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>

#include <cerrno>

#include <filesystem>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace quelta::wine {

const Error ErrNoPrefix = Error::make("no Wine prefix yet", Category::NotInstalled);
const Error ErrPrefixInUse = Error::make("the Wine prefix is in use");

bool InUse(const std::string& prefix) {
  const std::string wanted = "WINEPREFIX=" + prefix;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto environ = files::readFile(it->path().string() + "/environ", 1 << 20);
    if (!environ) continue;  // another user's, or gone
    for (std::string_view entry : split(*environ, '\0'))
      if (entry == wanted) return true;
  }
  return false;
}

std::string PrefixOf(const Places& places, const Runner& runner) {
  switch (runner.Kind) {
    case RunnerKind::System:
      return places.defaultPrefix();
    case RunnerKind::Installed:
      return places.defaultPrefix() + "-" + runner.Name;
    case RunnerKind::Path:
      break;
  }
  return places.defaultPrefix() + "-custom-" + sha256Hex(runner.Wine).substr(0, 16);
}

platform::Environ PrefixEnvironment(platform::Environ env, const std::string& prefix) {
  if (env.get("WINEPREFIX").value_or("").empty()) env.set("WINEPREFIX", prefix);
  return env;
}

Result<std::string> Reset(const std::string& prefix, std::chrono::system_clock::time_point now) {
  if (auto info = files::lstat(prefix); !info) {
    if (isNotExist(info.error())) return Unexpected(Error::ofType(ErrNoPrefix, "no Wine prefix at " + prefix, {}));
    return Unexpected(info.error());
  }
  if (InUse(prefix))
    return Unexpected(Error::ofType(ErrPrefixInUse, "the Wine prefix " + prefix +
                                                        " is in use: close the game and winecfg, or stop Wine first", {}));
  time_t seconds = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = prefix + ".backup-" + stamp;
  for (int n = 1;; ++n) {
    std::string backup = n == 1 ? base : fmt::format("{}-{}", base, n);
    // RENAME_NOREPLACE: a backup already there is never replaced, even by a race.
    if (::renameat2(AT_FDCWD, prefix.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return backup;
    if (errno != EEXIST) return Unexpected(Error::system(errno, "move", prefix));
  }
}

int64_t Size(const std::string& prefix) {
  int64_t total = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(prefix, std::filesystem::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code statEc;
    if (it->is_regular_file(statEc) && !it->is_symlink(statEc)) total += static_cast<int64_t>(it->file_size(statEc));
  }
  return total;
}

std::string WineServer(const Runner& runner, const platform::Environ& env) {
  if (runner.Wine.empty()) return "";
  std::string beside = platform::lookPath(files::join(files::parentDir(runner.Wine), "wineserver"), "");
  if (!beside.empty() || runner.Kind != RunnerKind::System) return beside;
  return platform::lookPath("wineserver", env.get("PATH").value_or(""));
}

platform::Command WinecfgCommand(const Runner& runner, const std::string& prefix, platform::Environ env) {
  return {.program = runner.Wine, .args = {"winecfg"}, .env = PrefixEnvironment(std::move(env), prefix),
          .nullInput = true};
}

Result<platform::Command> KillCommand(const Runner& runner, const std::string& prefix, platform::Environ env) {
  std::string server = WineServer(runner, env);
  if (server.empty()) return Unexpected(Error::ofType(ErrNoRunner, "no wineserver beside " + runner.Wine, {}));
  return platform::Command{.program = server, .args = {"-k"}, .env = PrefixEnvironment(std::move(env), prefix),
                           .nullInput = true};
}

}  // namespace quelta::wine
