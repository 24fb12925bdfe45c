/*
 * Checks whether an entity tag is matched by a header that lists tags or holds a star.
 */
#include "core/etag.hpp"

#include <gtest/gtest.h>

namespace quelta {
namespace {

TEST(Etag, ListMatches) {
  // The weak mark W/ is ignored on either side, tags compare whole, and an empty header matches
  // nothing.
  struct Case {
    const char* header;
    const char* etag;
    bool match;
  } cases[] = {
      {"\"a\"", "\"a\"", true},
      {"\"b\", \"a\"", "\"a\"", true},
      {"*", "\"a\"", true},
      {"W/\"a\"", "\"a\"", true},
      {"\"a\"", "W/\"a\"", true},
      {"\"b\"", "\"a\"", false},
      {"\"ab\"", "\"a\"", false},
      {"", "\"a\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(etagListMatches(c.header, c.etag), c.match) << c.header;
}

}  // namespace
}  // namespace quelta
