/*
 * Checks the text helpers with fixed inputs: quoting and escaping for display, shortening, strict
 * number parsing, trimming, case folding and splitting.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace quelta {
namespace {

TEST(Quote, EscapesLikeTheGoForm) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"C:\\Games\\Lumo Quelta", R"("C:\\Games\\Lumo Quelta")"},
      {"say \"hi\"\n", R"("say \"hi\"\n")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"tab\there", R"("tab\there")"},
      {"Grüße", "\"Grüße\""},
      {"\xff", R"("\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(EscapeControls, WritesControlCharactersAndBrokenBytesAsEscapes) {
  EXPECT_EQ(escapeControls("News \x1b[2J\tnow\r\n"), "News \\x1b[2J\tnow\\x0d\\x0a");
  // The pair c2 9b is valid UTF-8 for the control character U+009B and is escaped as a character;
  // a lone 9b is broken and is escaped as a byte.
  EXPECT_EQ(escapeControls("del\x7f c1\xc2\x9b bad\x9b"), "del\\x7f c1\\u009b bad\\x9b");
  EXPECT_EQ(escapeControls("caf\xc3\xa9 \xe2\x80\xa2 \"q\" \\"), "caf\xc3\xa9 \xe2\x80\xa2 \"q\" \\");
}

TEST(Excerpt, KeepsShortTextAndCutsLongTextAtACharacterBoundary) {
  EXPECT_EQ(excerpt("short"), "short");
  EXPECT_EQ(excerpt(std::string(ExcerptLimit, 'a')), std::string(ExcerptLimit, 'a'));
  // The dots come on top of ExcerptLimit, so a cut text is three bytes longer than the limit.
  EXPECT_EQ(excerpt(std::string(1 << 20, 'a')), std::string(ExcerptLimit, 'a') + "...");
  // "é" is two bytes; the limit falls between them.
  EXPECT_EQ(excerpt("ab\xc3\xa9" "cd", 3), "ab...");
  EXPECT_EQ(excerpt("ab\xc3\xa9" "cd", 4), "ab\xc3\xa9...");
}

TEST(ParseInt, AcceptsSignAndDigitsOnly) {
  EXPECT_EQ(parseInt("+9011"), 9011);
  EXPECT_EQ(parseInt("-5"), -5);
  EXPECT_EQ(parseInt("-9223372036854775808"), INT64_MIN);
  // The last entry is one more than INT64_MAX, so overflow is refused, not wrapped.
  for (const char* bad : {"", "+", "12a", " 1", "1 ", "0x10", "+-1", "9223372036854775808"}) {
    EXPECT_FALSE(parseInt(bad)) << bad;
  }
}

TEST(Text, TrimFoldAndSplit) {
  EXPECT_EQ(trimSpace(" \t a b \r\n"), "a b");
  EXPECT_TRUE(equalFold("Client.EXE", "client.exe"));
  // The empty piece between the two adjacent tabs counts, giving four.
  EXPECT_EQ(split("a\tb\t\tc", '\t').size(), 4u);
}

}  // namespace
}  // namespace quelta
