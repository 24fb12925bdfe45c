// lumo-planted-writer TARGET CONTENT [--rename-before-fsync]: replaces TARGET with CONTENT the
// way every writer of the launcher does (core's atomic write: flush, rename, flush the
// folder), or, with the flag, with the fault the power-cut table must catch: the rename comes
// before the flush of the file's content.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/files.hpp"

using namespace quelta;

namespace {

Error renameBeforeFsync(const std::string& target, const std::string& content) {
  auto tmp = files::TempFile::create(files::parentDir(target), "planted-*.tmp", 0644);
  if (!tmp) return tmp.error();
  if (Error err = tmp->write(content)) return err;
  int fd = ::dup(tmp->fd());
  if (Error err = tmp->commit(target)) return err;
  if (Error err = files::syncPath(files::parentDir(target))) return err;
  ::fsync(fd);
  ::close(fd);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lumo-planted-writer TARGET CONTENT [--rename-before-fsync]\n");
    return 2;
  }
  std::string target = argv[1], content = argv[2];
  bool planted = argc > 3 && std::string(argv[3]) == "--rename-before-fsync";
  Error err = planted ? renameBeforeFsync(target, content)
                      : files::writeAtomic(target, content, "planted-*.tmp", files::Sync::Now);
  if (err) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
