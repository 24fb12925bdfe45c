#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>

#include "core/files.hpp"
#include "platform/platform.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::platform {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;

TEST(ExecutablePath, NamesThisTestProgram) {
  auto exe = executablePath();
  ASSERT_TRUE(exe.has_value()) << exe.error().text();
  EXPECT_EQ(exe->front(), '/');
  // Tied to the name of the test binary, so renaming that build target means changing this line.
  EXPECT_THAT(*exe, ::testing::EndsWith("/test_platform"));
  EXPECT_EQ(::access(exe->c_str(), X_OK), 0);
}

TEST(HomeDir, PrefersHomeVariable) {
  ScopedEnv env("HOME", "/somewhere/else");
  EXPECT_EQ(homeDir(), "/somewhere/else");
}

TEST(HomeDir, FallsBackToTheAccountWhenHomeIsUnset) {
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(homeDir().front(), '/');  // root's account has a home folder
}

struct XdgCase {
  const char* name;
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string wantConfig;
  std::string wantCache;
  std::string wantState;
};

TEST(UserDirs, FollowXdgVariablesAndTheirDefaults) {
  const XdgCase cases[] = {
      {"xdg set", "/x/conf", "/h", "/x/conf", "/x/conf", "/x/conf"},
      {"xdg unset", std::nullopt, "/h", "/h/.config", "/h/.cache", "/h/.local/state"},
      {"xdg empty", "", "/h", "/h/.config", "/h/.cache", "/h/.local/state"},
      {"xdg relative is ignored", "rel/conf", "/h", "/h/.config", "/h/.cache", "/h/.local/state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      if (c.xdg) env.set(var, *c.xdg);
      else env.unset(var);
    }
    env.set("HOME", *c.home);
    EXPECT_EQ(userConfigDir(), c.wantConfig);
    EXPECT_EQ(userCacheDir(), c.wantCache);
    EXPECT_EQ(userStateDir(), c.wantState);
  }
}

TEST(TempDir, UsesTmpdirElseTmp) {
  {
    ScopedEnv env("TMPDIR", "/var/scratch");
    EXPECT_EQ(tempDir(), "/var/scratch");
  }
  ScopedEnv env;
  env.unset("TMPDIR");
  EXPECT_EQ(tempDir(), "/tmp");
}

// A folder at path with these permission bits (and owner, when not -1).
void makeFolder(const std::string& path, mode_t mode, uid_t owner = static_cast<uid_t>(-1)) {
  // The mode of a new folder is reduced by the umask, so chmod sets the exact bits afterwards.
  std::filesystem::create_directories(path);
  ::chmod(path.c_str(), mode);
  // An ID of -1 tells chown to leave that ID unchanged, so it serves here as "keep the owner".
  if (owner != static_cast<uid_t>(-1)) {
    ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
  }
}

// Used only in cases that run as root, so it always differs from the user running the test.
constexpr uid_t nobody = 65534;

TEST(RuntimeDir, IsThePrivateXdgFolderElseTheOwnFallbackInTheTemporaryFolder) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;  // makes "xdg" as the case needs
    const char* xdg;  // the variable: unset when null; "/x" means the test folder's x
    bool wantXdg;
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"private xdg folder", [](const TempDir& t) { makeFolder(t.file("xdg"), 0700); }, "/xdg", true},
      {"xdg unset", [](const TempDir&) {}, nullptr, false},
      {"xdg relative", [](const TempDir&) {}, "run/user", false},
      {"xdg writable by others", [](const TempDir& t) { makeFolder(t.file("xdg"), 0777); }, "/xdg", false},
      {"xdg of another user", [](const TempDir& t) { makeFolder(t.file("xdg"), 0700, nobody); }, "/xdg", false,
       true},
      {"xdg is a file", [](const TempDir& t) { t.write("xdg", ""); }, "/xdg", false},
  };
  std::string uid = std::to_string(::geteuid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root may give a folder to another user, so the preparation would fail for anyone else.
    if (c.needsRoot && ::geteuid() != 0) continue;
    TempDir t;
    c.prepare(t);
    // Points the fallback into the test's own folder, keeping the real temporary folder out of it.
    ScopedEnv env("TMPDIR", t.file("tmp"));
    std::filesystem::create_directory(t.file("tmp"));
    // A value starting with a slash is placed under the test folder, so "/xdg" becomes its xdg;
    // "run/user" is passed as it is, to stay relative.
    if (!c.xdg) env.unset("XDG_RUNTIME_DIR");
    else env.set("XDG_RUNTIME_DIR", *c.xdg == '/' ? t.path() + c.xdg : c.xdg);

    auto dir = runtimeDir();
    ASSERT_TRUE(dir.has_value()) << dir.error().text();
    EXPECT_EQ(*dir, c.wantXdg ? t.file("xdg/LumoQuelta") : t.file("tmp/LumoQuelta-" + uid));
    // lstat does not follow links, so isDir holds only for a real folder.
    auto info = files::lstat(*dir);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->isDir);
    EXPECT_EQ(info->mode & 0777, 0700u);
    // This time the folder already exists and has to be accepted instead of created.
    EXPECT_EQ(runtimeDir().value_or(""), *dir) << "a second call finds the same folder";
  }
}

TEST(RuntimeDir, RefusesAFallbackThatAnotherUserCouldReach) {
  struct Case {
    const char* name;
    std::function<void(const std::string& fallback, const TempDir&)> prepare;
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"symbolic link to a private folder",
       [](const std::string& fallback, const TempDir& t) {
         // The target is itself private, so the refusal can only be due to the link.
         makeFolder(t.file("elsewhere"), 0700);
         std::filesystem::create_directory_symlink(t.file("elsewhere"), fallback);
       }},
      {"writable by others", [](const std::string& fallback, const TempDir&) { makeFolder(fallback, 0777); }},
      {"writable by the group", [](const std::string& fallback, const TempDir&) { makeFolder(fallback, 0770); }},
      {"owned by another user", [](const std::string& fallback, const TempDir&) { makeFolder(fallback, 0700, nobody); },
       true},
      {"a file", [](const std::string& fallback, const TempDir&) { std::ofstream(fallback) << ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    TempDir t;
    ScopedEnv env("TMPDIR", t.path());
    env.unset("XDG_RUNTIME_DIR");
    // Has to match the name runtimeDir builds, or the prepared obstacle would sit where it never
    // looks.
    std::string fallback = t.file("LumoQuelta-" + std::to_string(::geteuid()));
    c.prepare(fallback, t);
    auto dir = runtimeDir();
    // The message is evaluated only on failure, when dir does hold a value to print.
    EXPECT_FALSE(dir.has_value()) << *dir;
  }
}

TEST(SystemNames, AreThoseOfChannelNames) {
  EXPECT_EQ(systemName(), "linux");
#if defined(__x86_64__)
  // The name is amd64, not the x86_64 that uname prints; other architectures are left unchecked.
  EXPECT_EQ(archName(), "amd64");
#endif
}

}  // namespace
}  // namespace quelta::platform
