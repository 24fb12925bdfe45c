/*
 * Checks safeRel, which turns a name stored in an archive into a clean path relative to the target
 * folder or refuses it. One table covers names that are cleaned, the other names that are refused,
 * with the exact reason for each.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/extract.hpp"
#include "support/matchers.hpp"

namespace quelta::archive {
namespace {

using namespace quelta::testing;

TEST(SafeRel, CleansNamesThatStayInsideTheFolder) {
  struct Case {
    std::string name, rel;
  };
  // Dot segments are resolved within the name, as in "a/b/../../c", which becomes "c". Two dots
  // count as the parent folder only when they are a whole segment, so "..data" and "x.." stay as
  // they are.
  for (const auto& c : std::vector<Case>{{"Client.exe", "Client.exe"},
                                         {"./data/x.bin", "data/x.bin"},
                                         {"data//x.bin", "data/x.bin"},
                                         {"data/./sub/../x.bin", "data/x.bin"},
                                         {"a/b/../../c", "c"},
                                         {"..data/x", "..data/x"},
                                         {"data/x..", "data/x.."}}) {
    auto rel = safeRel(c.name);
    ASSERT_TRUE(rel) << c.name << ": " << rel.error().text();
    EXPECT_EQ(*rel, c.rel) << c.name;
  }
}

TEST(SafeRel, RefusesNamesInThisOrderOfReasons) {
  struct Case {
    std::string name, message;
  };
  // Backslashes and colons are judged first, then a leading slash, then escaping: "../x:y" is
  // "unsafe" although it also escapes. A name that cleans to the folder itself, like "data/..", is
  // refused too. Messages quote the name as given, not the cleaned path.
  for (const auto& c : std::vector<Case>{
           {"", "empty archive path"},
           {"a\\b", "unsafe archive path \"a\\\\b\""},
           {"/abs\\x", "unsafe archive path \"/abs\\\\x\""},
           {"C:/x", "unsafe archive path \"C:/x\""},
           {"../x:y", "unsafe archive path \"../x:y\""},
           {"/abs", "absolute archive path \"/abs\""},
           {"/../x", "absolute archive path \"/../x\""},
           {"../evil.dll", "archive path escapes root: \"../evil.dll\""},
           {"data/../../evil.dll", "archive path escapes root: \"data/../../evil.dll\""},
           {"..", "archive path escapes root: \"..\""},
           {".", "archive path escapes root: \".\""},
           {"./", "archive path escapes root: \"./\""},
           {"data/..", "archive path escapes root: \"data/..\""},
           {"bad\nname/../..", "archive path escapes root: \"bad\\nname/../..\""},
       }) {
    auto rel = safeRel(c.name);
    ASSERT_FALSE(rel) << c.name;
    EXPECT_THAT(rel.error(), ErrorText(c.message));
    EXPECT_THAT(rel.error(), ErrorIs(ErrUnsafePath));
  }
}

}  // namespace
}  // namespace quelta::archive
