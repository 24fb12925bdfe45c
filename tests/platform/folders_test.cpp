#include <unistd.h>

#include <gmock/gmock.h>

#include "platform/platform.hpp"
#include "support/scoped_env.hpp"

namespace quelta::platform {
namespace {

using quelta::testing::ScopedEnv;

TEST(ExecutablePath, NamesThisTestProgram) {
  auto exe = executablePath();
  ASSERT_TRUE(exe.has_value()) << exe.error().text();
  EXPECT_EQ(exe->front(), '/');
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
};

TEST(UserDirs, FollowXdgVariablesAndTheirDefaults) {
  const XdgCase cases[] = {
      {"xdg set", "/x/conf", "/h", "/x/conf", "/x/conf"},
      {"xdg unset", std::nullopt, "/h", "/h/.config", "/h/.cache"},
      {"xdg empty", "", "/h", "/h/.config", "/h/.cache"},
      {"xdg relative is ignored", "rel/conf", "/h", "/h/.config", "/h/.cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      if (c.xdg) env.set(var, *c.xdg);
      else env.unset(var);
    }
    env.set("HOME", *c.home);
    EXPECT_EQ(userConfigDir(), c.wantConfig);
    EXPECT_EQ(userCacheDir(), c.wantCache);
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

TEST(SystemNames, AreThoseOfChannelNames) {
  EXPECT_EQ(systemName(), "linux");
#if defined(__x86_64__)
  EXPECT_EQ(archName(), "amd64");
#endif
}

}  // namespace
}  // namespace quelta::platform
