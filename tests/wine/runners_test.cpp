#include "wine/runners.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "standin.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::wine {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using quelta::testing::TempDir;
using testing::standInWine;
using ::testing::ElementsAre;

class Runners : public ::testing::Test {
 protected:
  // The empty PATH keeps a Wine installed on the machine out of the results, so the only system
  // Wine is the one QUELTA_WINE names.
  Runners() {
    env.set("PATH", "/nonexistent");
    env.set("QUELTA_WINE", standInWine(tools, "system/wine", "wine-8.0 (Debian 8.0~repack-4)"));
  }
  std::string installed(const std::string& name, const std::string& version, const std::string& answer = "") {
    return standInWine(data, "runners/" + name + "/bin/wine", version, answer);
  }

  // The order matters: places is built from data.path(), so data has to be declared before it.
  TempDir tools, data;
  Places places{.DataDir = data.path()};
  platform::Environ env;
};

TEST_F(Runners, TheSystemWineAndEveryUnpackedRunnerAreListedWithTheirVersions) {
  installed("lutris-ge-8", "wine-8.26 (GE)");
  // The warning goes to standard error and the version to standard output; only the latter may end
  // up in Version.
  installed("b", "", "echo 'it looks like wine32 is missing, you should install it.' >&2; echo 'wine-9.0 (Staging)'");
  data.write("runners/not-a-runner/readme.txt", "no bin/wine here");
  auto runners = ListRunners(places, env);
  std::vector<std::string> shown;
  for (const auto& r : runners) shown.push_back(r.Name + " " + r.Version + (r.usable() ? "" : " broken"));
  // The system's Wine comes first and the others follow by name, so "b" precedes "lutris-ge-8"
  // though it was made later. The folder without bin/wine is left out.
  EXPECT_THAT(shown, ElementsAre("system wine-8.0 (Debian 8.0~repack-4)", "b wine-9.0 (Staging)",
                                 "lutris-ge-8 wine-8.26 (GE)"));
  EXPECT_EQ(runners[1].Kind, RunnerKind::Installed);
  EXPECT_EQ(runners[1].Wine, data.file("runners/b/bin/wine"));
  EXPECT_THAT(data.names(), ElementsAre("runners")) << "the answers' files are gone";
}

TEST_F(Runners, ARunnerThatDoesNotAnswerItsVersionIsBroken) {
  struct Case {
    const char* name;
    const char* answer;
    std::string want;
  };
  const Case cases[] = {  // in the list's order, by name
      {"failing", "echo oops; exit 3", "--version: exit status 3"},
      {"mute", "exit 0", "--version said nothing"},
      {"silent", "exec /bin/sleep 30", "did not answer --version within 1 s"},
  };
  // The silent one uses exec, so that sleep takes the place of the shell and killing the runner
  // leaves no sleep behind.
  for (const auto& c : cases) installed(c.name, "", c.answer);
  auto started = std::chrono::steady_clock::now();
  auto runners = ListRunners(places, env, 1s);
  // The silent runner would sleep for 30 s, so ending within 10 s shows that the limit of 1 s was
  // applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the runners are asked at once, the silent one killed";
  ASSERT_EQ(runners.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    // Entry 0 is the system's Wine, so case i is found at i + 1; with the three broken ones that
    // makes four.
    const Runner& r = runners[i + 1];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(r.Name, cases[i].name);
    EXPECT_FALSE(r.usable());
    EXPECT_THAT(r.Broken, ErrorIs(ErrBrokenRunner));
    EXPECT_EQ(r.Broken.text(), r.Wine + " " + cases[i].want);
  }
  EXPECT_THAT(data.names(), ElementsAre("runners"));
}

TEST_F(Runners, ASystemWithoutWineListsItsWineAsBroken) {
  env.unset("QUELTA_WINE");
  auto runners = ListRunners(places, env);
  // The list is not empty even here: the system's entry stays and carries the reason why it cannot
  // be used.
  ASSERT_EQ(runners.size(), 1u);
  EXPECT_EQ(runners[0].Wine, "");
  EXPECT_THAT(runners[0].Broken, ErrorText("no Wine found: install Debian's wine and wine64 packages"));
}

TEST_F(Runners, AChoiceNamesTheSystemARunnerFolderOrAPath) {
  installed("b", "wine-9.0");
  std::string own = standInWine(tools, "own/bin/wine", "wine-7.0");
  std::string notExecutable = tools.write("plain/wine", "#!/bin/sh\n");
  struct Case {
    std::string choice;
    RunnerKind kind;
    std::string wine;  // "" for a choice that names no runner
  };
  // The empty choice means the same as "system". A path is tidied first, so own/bin/../bin/wine is
  // found as own/bin/wine. The name ".." is refused, since as a folder name it would lead out of
  // the runners folder.
  const Case cases[] = {
      {"", RunnerKind::System, tools.file("system/wine")},
      {"system", RunnerKind::System, tools.file("system/wine")},
      {"b", RunnerKind::Installed, data.file("runners/b/bin/wine")},
      {own, RunnerKind::Path, own},
      {tools.path() + "/own/bin/../bin/wine", RunnerKind::Path, own},
      {"c", RunnerKind::Installed, ""},
      {"..", RunnerKind::Installed, ""},
      {notExecutable, RunnerKind::Path, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    auto found = Locate(places, c.choice, env);
    // For these rows only the error is checked; their kind is not compared.
    if (c.wine.empty()) {
      EXPECT_THAT(found.error(), ErrorIs(ErrNoRunner));
      continue;
    }
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_EQ(found->Kind, c.kind);
    EXPECT_EQ(found->Wine, c.wine);
    EXPECT_EQ(found->Version, "") << "nothing is asked";
  }
  EXPECT_THAT(Locate(places, "c", env).error(), ErrorText("no Wine runner \"c\" in " + places.runnersDir()));
}

}  // namespace
}  // namespace quelta::wine
