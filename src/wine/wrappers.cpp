/*
 * Turns the wrapper settings into the arguments that go in front of the client's command.
 * WrapperCommand appends the enabled programs from the outermost inwards, each resolved by find(),
 * and stops at the first error, so the caller gets a whole command line or none.
 */
#include "wine/wrappers.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/process.hpp"

namespace quelta::wine {

const Error ErrWrapperMissing = Error::make("wrapper not installed", Category::NotInstalled);
const Error ErrBadWrapper = Error::make("bad wrapper setting");

namespace {

// Relative folders of PATH are never searched: the game folder is the client's working folder.
Result<std::string> find(const std::string& name, std::string_view pathList) {
  std::string found;
  if (name.find('/') != std::string::npos) {
    found = platform::lookPath(name, "");
  } else {
    for (std::string_view dir : split(pathList, ':'))
      if (!dir.empty() && dir.front() == '/' && !(found = platform::lookPath(name, dir)).empty()) break;
  }
  if (found.empty())
    return Unexpected(Error::ofType(ErrWrapperMissing, fmt::format("{} is not installed", escapeControls(name)), {}));
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(found, ec).string();
  // When absolute() fails, for instance because the working folder is gone, the path is used as it
  // was found.
  return ec ? found : absolute;
}

Error checkScopeSize(const char* what, int size) {
  if (size >= 0 && size <= MaxScopeSize) return {};
  return Error::ofType(ErrBadWrapper, fmt::format("gamescope {} {} is not between 0 and {}", what, size, MaxScopeSize), {});
}

}  // namespace

Error CheckScope(const Gamescope& scope) {
  if (Error err = checkScopeSize("width", scope.Width)) return err;
  return checkScopeSize("height", scope.Height);
}

Result<std::vector<std::string>> WrapperCommand(const Settings& settings, std::string_view pathList) {
  std::vector<std::string> command;
  auto add = [&](const std::string& name) -> Error {
    auto found = find(name, pathList);
    if (!found) return found.error();
    command.push_back(std::move(*found));
    return {};
  };
  if (settings.GameMode)
    if (Error err = add("gamemoderun")) return Unexpected(err);
  if (settings.MangoHud)
    if (Error err = add("mangohud")) return Unexpected(err);
  if (settings.Scope.On) {
    // Sizes are checked only while gamescope is on, so a bad size kept with it off blocks nothing.
    if (Error err = CheckScope(settings.Scope)) return Unexpected(err);
    if (Error err = add("gamescope")) return Unexpected(err);
    // A size of 0 leaves its option out: width 1920 with height 0 gives "gamescope -W 1920 --".
    if (settings.Scope.Width > 0) command.insert(command.end(), {"-W", std::to_string(settings.Scope.Width)});
    if (settings.Scope.Height > 0) command.insert(command.end(), {"-H", std::to_string(settings.Scope.Height)});
    // Ends gamescope's own options; without it the options of the program that follows could be
    // read as gamescope's.
    command.push_back("--");
  }
  if (!settings.Wrapper.empty()) {
    if (settings.Wrapper.front().empty())
      return Unexpected(Error::ofType(ErrBadWrapper, "the custom wrapper names no program", {}));
    if (Error err = add(settings.Wrapper.front())) return Unexpected(err);
    // Only the program is looked up: {"taskset", "-c", "2-5"} becomes taskset's path, then "-c"
    // and "2-5" unchanged.
    command.insert(command.end(), settings.Wrapper.begin() + 1, settings.Wrapper.end());
  }
  return command;
}

}  // namespace quelta::wine
