#include "platform/taken_file.hpp"

#include <sys/inotify.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace quelta::platform {

namespace {

constexpr uint32_t nameEvents = IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
constexpr uint32_t folderEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED | IN_Q_OVERFLOW;

// One line of /proc/PID/maps: "start-end perms offset device inode   path".
struct MapsLine {
  std::string_view start, device, inode, path;
};

std::optional<MapsLine> parseMapsLine(std::string_view line) {
  size_t pos = 0;
  auto field = [&] {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t begin = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    return line.substr(begin, pos - begin);
  };
  std::string_view range = field();
  field();  // permissions
  field();  // offset
  MapsLine out;
  out.device = field();
  out.inode = field();
  if (out.inode.empty()) return std::nullopt;
  out.start = range.substr(0, range.find('-'));
  out.path = trimSpace(line.substr(pos));
  return out;
}

std::string folderOf(const std::string& path) {
  std::string dir = files::parentDir(path);
  return dir.empty() ? "." : dir;
}

}  // namespace

Result<NameWatch> NameWatch::start(const std::string& path) {
  std::string dir = folderOf(path);
  files::Fd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return Unexpected(Error::system(errno, "watch", dir));
  if (::inotify_add_watch(fd.get(), dir.c_str(), nameEvents | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR) < 0)
    return Unexpected(Error::system(errno, "watch", dir));
  std::string name = path.substr(path.find_last_of('/') + 1);
  return NameWatch(std::move(fd), std::move(name));
}

bool NameWatch::changed() {
  alignas(inotify_event) char buf[4096];
  while (!changed_) {
    ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {  // a watch that cannot be read any more tells nothing: assume the worst
      changed_ = true;
      break;
    }
    for (char* p = buf; p < buf + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if ((event->mask & folderEvents) != 0) changed_ = true;
      if ((event->mask & nameEvents) != 0 && event->len > 0 && name_ == event->name) changed_ = true;
      p += sizeof(inotify_event) + event->len;
    }
  }
  return changed_;
}

Result<MappedIdentity> MappedIdentity::of(int fd) {
  void* page = ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
  if (page == MAP_FAILED) return Unexpected(Error::system(errno, "map", "/proc/self/fd/" + std::to_string(fd)));
  auto maps = files::readFile("/proc/self/maps");
  ::munmap(page, 1);
  if (!maps) return Unexpected(maps.error());
  std::string start = fmt::format("{:x}", reinterpret_cast<uintptr_t>(page));
  for (std::string_view line : split(*maps, '\n')) {
    auto parsed = parseMapsLine(line);
    if (parsed && parsed->start == start)
      return MappedIdentity{std::string(parsed->device), std::string(parsed->inode), std::string(parsed->path)};
  }
  return Unexpected(errorf("map /proc/self/fd/{}: not among this process's mappings", fd));
}

Mapping mappingOf(pid_t pid, const MappedIdentity& file) {
  auto maps = files::readFile(fmt::format("/proc/{}/maps", pid));
  if (!maps) return Mapping::None;
  Mapping found = Mapping::None;
  for (std::string_view line : split(*maps, '\n')) {
    auto parsed = parseMapsLine(line);
    if (!parsed) continue;
    if (parsed->device == file.device && parsed->inode == file.inode) return Mapping::Same;
    if (parsed->path == file.path) found = Mapping::Other;
  }
  return found;
}

Mapping mappingBelow(pid_t pid, const MappedIdentity& file) {
  Mapping found = Mapping::None;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    pid_t next = todo.back();
    todo.pop_back();
    Mapping m = mappingOf(next, file);
    if (m == Mapping::Same) return m;
    if (m == Mapping::Other) found = m;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fmt::format("/proc/{}/task", next), ec), end; !ec && it != end;
         it.increment(ec)) {
      auto children = files::readFile(it->path().string() + "/children");
      if (!children) continue;
      for (std::string_view child : split(*children, ' '))
        if (auto n = parseInt(trimSpace(child)); n && *n > 0) todo.push_back(static_cast<pid_t>(*n));
    }
  }
  return found;
}

}  // namespace quelta::platform
