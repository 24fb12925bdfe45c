/*
 * Checks that Label trims the version, puts v before a leading digit, keeps other text and shows
 * dev when nothing is left.
 */
#include "selfupdate/version.hpp"

#include <gtest/gtest.h>

namespace quelta::selfupdate {
namespace {

TEST(Label, DisplayFormOfTheVersion) {
  struct Case {
    const char* version;
    const char* label;
  } cases[] = {{"1.2", "v1.2"}, {"v0.4.37", "v0.4.37"}, {"", "dev"}, {"   ", "dev"},
               {"dev", "dev"}, {" 0.5 ", "v0.5"}, {"beta-3", "beta-3"}};
  for (const auto& c : cases) EXPECT_EQ(Label(c.version), c.label) << '"' << c.version << '"';
}

}  // namespace
}  // namespace quelta::selfupdate
