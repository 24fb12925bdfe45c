// The facts of the machine: distribution, kernel, file system, Wine.
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/text.hpp"
#include "diag/diag.hpp"
#include "diag/system.hpp"
#include "platform/process.hpp"

namespace quelta::diag {

namespace {

constexpr auto wineLimit = std::chrono::seconds(1);
constexpr int64_t maxVersionOutput = 4096;

// The mount table's fields after the optional ones: " - FSTYPE SOURCE OPTIONS".
std::string mountType(const std::string& line) {
  // The number of optional fields differs between mounts, so the separator is searched for instead
  // of a fixed column: "shared:1 - ext4 /dev/sda1 rw" gives "ext4".
  size_t dash = line.find(" - ");
  if (dash == std::string::npos) return "";
  std::istringstream rest(line.substr(dash + 3));
  std::string type;
  rest >> type;
  return type;
}

// Takes the fifth field and decodes it afterwards: "/mnt/my\040disk" stays one field while
// splitting, then becomes "/mnt/my disk", as octal 040 is 32, the space.
std::string mountPoint(const std::string& line) {
  std::istringstream fields(line);
  std::string id, parent, device, root, point;
  fields >> id >> parent >> device >> root >> point;
  // Octal escapes of spaces and the like.
  std::string out;
  for (size_t i = 0; i < point.size(); ++i) {
    if (point[i] == '\\' && i + 3 < point.size()) {
      out += static_cast<char>(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += point[i];
    }
  }
  return out;
}

bool under(const std::string& path, const std::string& point) {
  // A case of its own, since after "/" the next character of a path is a letter of a name, not
  // another slash.
  if (point == "/") return true;
  // Matches whole components: "/home" covers "/home/games" but not "/homework", which has 'w' at
  // index 5. The index is valid because a path that starts with point and differs from it is
  // longer.
  return path == point || (path.starts_with(point) && path[point.size()] == '/');
}

}  // namespace

// Climbs parent by parent until realpath() succeeds, so a folder still to be created resolves to
// its closest existing ancestor. Symbolic links are resolved too, which fileSystemOf() needs to
// compare with the mount table.
std::string nearestFolder(const std::string& path) {
  for (std::string at = path; !at.empty(); at = files::parentDir(at)) {
    if (char* resolved = ::realpath(at.c_str(), nullptr)) {
      std::string real = resolved;
      // realpath() allocated this buffer with malloc, so it is freed here once copied.
      std::free(resolved);
      return real;
    }
    if (at == "/" || at == ".") break;
  }
  return "/";
}

std::string fileSystemOf(const std::string& path) {
  std::string real = nearestFolder(path);
  std::ifstream table("/proc/self/mountinfo");
  std::string best, type;
  for (std::string line; std::getline(table, line);) {
    std::string point = mountPoint(line);
    // The longest mount point wins: for /home/games, "/home" beats "/". On equal length the later
    // line replaces the earlier, because a mount over the same point hides the one below.
    if (under(real, point) && point.size() >= best.size()) best = point, type = mountType(line);
  }
  return type;
}

std::string distribution() {
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

std::string kernel() {
  struct utsname names {};
  if (::uname(&names) != 0) return "";
  return fmt::format("{} {} {}", names.sysname, names.release, names.machine);
}

// `wine --version`, within a second; "" when it cannot be asked.
std::string wineVersion(const std::string& wine, const std::string& scratch) {
  if (wine.empty()) return "";
  platform::Command command{.program = wine, .args = {"--version"}};
  command.output = platform::Output::File;
  command.outputFile = scratch;
  command.nullInput = true;
  auto child = platform::start(command);
  if (!child) return "";
  auto [limited, cancel] = withTimeout(background(), wineLimit);
  auto status = child->wait(limited);
  if (!status) {
    ignoreError(child->signal(SIGKILL), "a Wine that does not answer in time is left out");
    return "";
  }
  auto text = files::readFile(scratch, maxVersionOutput);
  if (!text) return "";
  // The version is the last line; Debian's wrapper may warn about 32-bit support before it.
  std::string_view all = trimSpace(*text);
  // The trim has removed the final line break, so this finds the one before the last line:
  // "warning\nwine-9.0\n" gives "wine-9.0".
  size_t lastLine = all.rfind('\n');
  return std::string(trimSpace(lastLine == std::string_view::npos ? all : all.substr(lastLine + 1)));
}

}  // namespace quelta::diag
