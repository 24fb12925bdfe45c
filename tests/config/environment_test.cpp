/*
 * Checks which environment names are accepted, what the others normalize to, and the folder suffix
 * that keeps the installs of different environments apart.
 */
#include <gmock/gmock.h>

#include "config/config.hpp"

namespace quelta::config {
namespace {

TEST(Environment, OnlyTheThreeLowerCaseNamesAreValid) {
  struct Case {
    const char* name;
    bool valid;
    const char* normalized;
    const char* suffix;
  };
  // An invalid name gets production's empty suffix, not one of its own. Neither letter case nor a
  // leading space is forgiven.
  const Case cases[] = {
      {"production", true, "production", ""},
      {"staging", true, "staging", " (Test)"},
      {"dev", true, "dev", " (Dev)"},
      {"", false, "production", ""},
      {"STAGING", false, "production", ""},
      {"Staging", false, "production", ""},
      {"Dev", false, "production", ""},
      {"test", false, "production", ""},
      {" dev", false, "production", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Environment env(c.name);
    EXPECT_EQ(env.Valid(), c.valid);
    EXPECT_EQ(env.Normalize(), Environment(c.normalized));
    EXPECT_EQ(env.folderSuffix(), c.suffix);
  }
}

}  // namespace
}  // namespace quelta::config
