// runElevated: pkexec started with an argument list, waited for with a limit.
#include "app/migrate/access.hpp"
#include "core/context.hpp"
#include "core/files.hpp"
#include "platform/process.hpp"

namespace quelta::app {

namespace {

const Error errExitCodeKind = Error::make("exit code");

// pkexec's own exit codes.
constexpr int exitDeclined = 126;
constexpr int exitNotAuthorised = 127;

}  // namespace

Error exitCodeErr(std::string_view file, uint32_t code) {
  return Error::ofType(errExitCodeKind, fmt::format("{} exited with {}", file, code), {});
}

bool isExitCodeErr(const Error& err) { return is(err, errExitCodeKind); }

Error runElevated(const std::string& program, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds wait) {
  std::string name = files::baseName(program);
  auto child = platform::start({.program = program, .args = arguments});
  if (!child) {
    if (isNotExist(child.error()))
      return Error::wrap(child.error(),
                         fmt::format("{} is missing (install the pkexec package)", name));
    return child.error();
  }
  // Past the wait the child is left to run (as root it is beyond our signals); dropping it
  // reaps it on a thread of its own.
  auto [limited, cancel] = withTimeout(background(), wait);
  auto status = child->wait(limited);
  cancel();
  if (!status) {
    if (is(status.error(), ErrDeadlineExceeded))
      return Error::ofType(errExitCodeKind,
                           fmt::format("{} still running after {} ms", name, wait.count()), {});
    return status.error();
  }
  if (status->signal != 0) return exitCodeErr(name, 128 + static_cast<uint32_t>(status->signal));
  if (status->code == 0) return {};
  if (status->code == exitDeclined) return ErrElevationDeclined;
  if (status->code == exitNotAuthorised)
    return errorf("{}: not authorised (or no authentication agent)", name);
  return exitCodeErr(name, static_cast<uint32_t>(status->code));
}

}  // namespace quelta::app
