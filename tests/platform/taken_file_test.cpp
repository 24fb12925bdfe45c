#include "platform/taken_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace quelta::platform {
namespace {

using quelta::testing::TempDir;
namespace fs = std::filesystem;

TEST(NameWatch, SeesEveryWayTheNameCanComeToNameAnotherFile) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> change;
    bool changed;
  };
  auto exchange = [](const std::string& a, const std::string& b) {
    ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0);
  };
  const Case cases[] = {
      {"another file renamed over it", [](const TempDir& d) { fs::rename(d.file("game/other"), d.file("game/client")); }, true},
      {"swapped with another and back",
       [&](const TempDir& d) {
         exchange(d.file("game/client"), d.file("game/other"));
         exchange(d.file("game/client"), d.file("game/other"));
       },
       true},
      {"renamed away", [](const TempDir& d) { fs::rename(d.file("game/client"), d.file("game/gone")); }, true},
      {"removed", [](const TempDir& d) { fs::remove(d.file("game/client")); }, true},
      {"its folder renamed", [](const TempDir& d) { fs::rename(d.file("game"), d.file("moved")); }, true},
      {"its folder swapped", [&](const TempDir& d) { exchange(d.file("game"), d.file("elsewhere")); }, true},
      {"written to, other names changed",
       [](const TempDir& d) {
         d.write("game/client", "rewritten in place");
         d.write("game/.patch-1.tmp", "x");
         fs::rename(d.file("game/.patch-1.tmp"), d.file("game/other"));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("game/client", "checked");
    dir.write("game/other", "another");
    dir.write("elsewhere/client", "elsewhere");
    auto watch = NameWatch::start(dir.file("game/client"));
    ASSERT_TRUE(watch.has_value()) << watch.error().text();
    EXPECT_FALSE(watch->changed());
    c.change(dir);
    EXPECT_EQ(watch->changed(), c.changed);
    EXPECT_EQ(watch->changed(), c.changed) << "it stays so";
  }
  auto missing = NameWatch::start("/nonexistent-folder/client");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "watch /nonexistent-folder: no such file or directory");
}

// Maps a page of path in this process while it lives.
class Mapped {
 public:
  explicit Mapped(const std::string& path) {
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    view_ = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  }
  ~Mapped() {
    if (view_ != MAP_FAILED) ::munmap(view_, 4096);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;

 private:
  void* view_ = MAP_FAILED;
};

TEST(MappingOf, TellsTheCheckedFileFromAnotherShownByItsPath) {
  TempDir dir;
  std::string client = dir.write("client", "checked");
  files::Fd checked(::open(client.c_str(), O_RDONLY | O_CLOEXEC));
  auto identity = MappedIdentity::of(checked.get());
  ASSERT_TRUE(identity.has_value()) << identity.error().text();
  EXPECT_EQ(identity->path, client);
  EXPECT_EQ(mappingOf(::getpid(), *identity), Mapping::None) << "the look of it is gone again";

  {
    Mapped same(client);
    EXPECT_EQ(mappingOf(::getpid(), *identity), Mapping::Same);
  }
  fs::rename(client, dir.file("client.old"));
  dir.write("client", "another");
  {
    Mapped other(client);
    EXPECT_EQ(mappingOf(::getpid(), *identity), Mapping::Other);
  }
  auto ended = start({.program = "/bin/true"});
  ASSERT_TRUE(ended.has_value());
  pid_t pid = ended->pid();
  ASSERT_TRUE(ended->wait().has_value());
  EXPECT_EQ(mappingOf(pid, *identity), Mapping::None) << "a process that is gone maps nothing";
}

}  // namespace
}  // namespace quelta::platform
