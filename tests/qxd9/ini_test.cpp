// The line-preserving document and the value conversions, on their own.
#include "qxd9/ini.hpp"

#include <gmock/gmock.h>

namespace quelta::qxd9 {
namespace {

// Without any line end the choice falls to CRLF. A lone \r is no line end, so "a\rb" stays one
// line, and a final line end does not open another, empty line.
TEST(SplitLines, ChoosesTheLineEndOfAddedLinesFromTheFirstLineEnd) {
  struct Case {
    std::string data;
    std::string nl;
    size_t lines;
  } cases[] = {
      {"", "\r\n", 0},  {"[Graphics]", "\r\n", 1}, {"a\r\nb\n", "\r\n", 2}, {"a\nb\r\n", "\n", 2},
      {"\nx", "\n", 2}, {"a\r\n\r\n", "\r\n", 2},  {"a\rb", "\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    iniFile f = splitLines(c.data);
    EXPECT_EQ(f.nl, c.nl);
    EXPECT_EQ(f.lines.size(), c.lines);
    // lines and ends run in parallel, one end per line, which is what lets bytes() restore the
    // input exactly.
    EXPECT_EQ(f.ends.size(), c.lines);
    EXPECT_EQ(f.bytes(), c.data);
  }
}

TEST(Classifiers, TellHeadersAndKeyLinesApart) {
  EXPECT_EQ(section("  [ graphics ]\t"), "graphics");
  EXPECT_EQ(section("[]"), "");
  // Text after the closing bracket means the line is no header at all.
  EXPECT_EQ(section("[Graphics] ; main"), std::nullopt);
  EXPECT_EQ(section("["), std::nullopt);

  auto kv = keyOf("\tQuality = High ; mine");
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->key, "Quality");
  // The raw value is everything behind the equals sign, with its blanks and any comment.
  EXPECT_EQ(kv->raw, " High ; mine");
  for (const char* notKey : {"", "   ", "; Quality=1", "# Quality=1", "[Quality=1", "Quality"}) {
    EXPECT_EQ(keyOf(notKey), std::nullopt) << notKey;
  }
}

TEST(Conversions, ReadValuesTheWayTheWrapperDoes) {
  // Small numbers are factors and large ones percentages: "4" gives 400 and "150" gives 150. The
  // range is checked after rounding, so "99.5" passes as 100 and "400.5" fails. 0 means unusable.
  const std::pair<const char*, int> scales[] = {
      {"1.25", 125}, {"150", 150},  {"175%", 175},  {"4", 400},   {"4.5", 0},
      {"50%", 0},    {"1.00", 100}, {"125%", 125},  {"0.5", 0},   {"1.004", 100},
      {" 2 ", 200},  {"-1.5", 0},   {"0", 0},       {"abc", 0},   {"", 0},
      {"%", 0},      {"+1.5", 150}, {"nan", 0},     {"inf", 0},   {"-inf", 0},
      {"1e400", 0},  {"1e2", 100},  {"400.4", 400}, {"400.5", 0}, {"99.5", 100},
  };
  for (const auto& [text, want] : scales) EXPECT_EQ(parseScale(text), want) << text;

  // Numbers other than 0 and 2 count as 1, but one too large to parse gives 0.
  const std::pair<const char*, int> fps[] = {
      {"0", 0},       {"1", 1},
      {"2", 2},       {"7", 1},
      {"-3", 1},      {"compact", 2},
      {"COMPACT", 2}, {"on", 1},
      {"True", 1},    {"detailed", 1},
      {"off", 0},     {"x", 0},
      {"", 0},        {"99999999999999999999", 0},
  };
  for (const auto& [text, want] : fps) EXPECT_EQ(parseFps(text), want) << text;

  // "1.0" means auto while "1.00" is a fixed 100 percent, so formatScale has to write two
  // decimals.
  for (const char* text : {"", " ", "1.0", "auto", "AUTO", " Auto "})
    EXPECT_TRUE(isAuto(text)) << text;
  for (const char* text : {"1.00", "1", "autox", "150"}) EXPECT_FALSE(isAuto(text)) << text;

  EXPECT_EQ(normQuality(" ultra "), "Ultra");
  EXPECT_EQ(normQuality("balanced"), "Balanced");
  EXPECT_EQ(normQuality("Medium"), "Off");  // a label is not a stored value
  EXPECT_EQ(normQuality("High ; mine"), "Off");
  EXPECT_EQ(formatScale(100), "1.00");
  EXPECT_EQ(formatScale(125), "1.25");
  EXPECT_EQ(formatScale(400), "4.00");
  EXPECT_EQ(boolStr(true), "1");
}

}  // namespace
}  // namespace quelta::qxd9
