/*
 * Checks that wine settings are stored per environment in one wine.json, and that a file which
 * does not decode is reported and left alone. Each test points a SettingsFile at its own temporary
 * folder, changes settings through the callback given to Update and reads them back with Load.
 */
#include "wine/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::wine {
namespace {

using quelta::testing::Succeeded;
using quelta::testing::TempDir;
using ::testing::ElementsAre;

TEST(WineSettings, EachEnvironmentKeepsItsOwnChoices) {
  TempDir config;
  SettingsFile file(config.path());
  EXPECT_EQ(file.path(), config.file("wine.json"));
  auto fresh = file.Load("production");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->Runner, "");
  EXPECT_FALSE(config.exists("wine.json")) << "reading writes nothing";

  EXPECT_THAT(file.Update("production", [](Settings& s) {
    s.Runner = "b";
    s.GameMode = true;
    s.Scope = {.On = true, .Width = 1920, .Height = 1080};
    // The last argument holds spaces, quotes and shell syntax, and must come back as one unchanged
    // element.
    s.Wrapper = {"taskset", "-c", "$(id); 'x'"};
  }), Succeeded());
  EXPECT_THAT(file.Update("staging", [](Settings& s) { s.Runner = "/opt/wine/bin/wine"; }), Succeeded());

  auto live = file.Load("production");
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->Runner, "b");
  EXPECT_TRUE(live->GameMode);
  EXPECT_FALSE(live->MangoHud);
  EXPECT_EQ(live->Scope.Width, 1920);
  EXPECT_THAT(live->Wrapper, ElementsAre("taskset", "-c", "$(id); 'x'"));
  EXPECT_EQ(file.Load("staging")->Runner, "/opt/wine/bin/wine");
  // Two updates leave one file: no temporary or per-environment file stays behind.
  EXPECT_EQ(config.names(), (std::set<std::string>{"wine.json"}));
}

TEST(WineSettings, ADamagedFileIsReportedAndNeverOverwritten) {
  TempDir config;
  // Valid JSON, but runner is a number where Settings holds a string.
  config.write("wine.json", "{\"environments\": {\"production\": {\"runner\": 7}}}");
  SettingsFile file(config.path());
  auto loaded = file.Load("production");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error().text(), ::testing::StartsWith("wine.json: "));
  EXPECT_FALSE(file.Update("production", [](Settings& s) { s.GameMode = true; }).ok());
  EXPECT_EQ(config.read("wine.json"), "{\"environments\": {\"production\": {\"runner\": 7}}}");
}

}  // namespace
}  // namespace quelta::wine
