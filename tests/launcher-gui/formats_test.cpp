// The status row's number formats and the short error form, at their edges.
#include "formats.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quelta::gui {
namespace {

// One case: format is a callable, so the function under test runs inside the test body, while want
// is a finished string built together with the case.
struct FormatCase {
  const char* name;
  std::function<std::string()> format;
  std::string want;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, Prints) { EXPECT_EQ(GetParam().format(), GetParam().want); }

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Most cases sit on either side of a switch in the format. 999'999'999 bytes still counts as MB
// and rounds up to "1000 MB", one byte more gives "1.00 GB"; so the unit follows the raw value,
// not the rounded one. For errors, a 40-byte tail after the last ": " replaces the whole text, but
// the 8 bytes of "HTTP 500" are too few and the full message stays. 48 bytes pass uncut; 50 + 7 =
// 57 bytes become the first 45 plus "...", which is 48 again.
INSTANTIATE_TEST_SUITE_P(
    Edges, FormatTest,
    ::testing::Values(
        FormatCase{"BytesBelowAThousandMillion", [] { return fmtBytes(999'999'999); }, "1000 MB"},
        FormatCase{"BytesAtAThousandMillion", [] { return fmtBytes(1'000'000'000); }, "1.00 GB"},
        FormatCase{"BytesZero", [] { return fmtBytes(0); }, "0 MB"},
        FormatCase{"BytesNegative", [] { return fmtBytes(-5'000'000); }, "0 MB"},
        FormatCase{"SpeedJustUnderAMillion", [] { return fmtSpeed(999'999); }, "1000 KB/s"},
        FormatCase{"SpeedAtAMillion", [] { return fmtSpeed(1'000'000); }, "1.0 MB/s"},
        FormatCase{"SpeedNegative", [] { return fmtSpeed(-3); }, "0 KB/s"},
        FormatCase{"CountThreeDigits", [] { return fmtCount(100); }, "100"},
        FormatCase{"CountFourDigits", [] { return fmtCount(1000); }, "1,000"},
        FormatCase{"CountSevenDigits", [] { return fmtCount(1234567); }, "1,234,567"},
        FormatCase{"CountNegative", [] { return fmtCount(-1000); }, "-1,000"},
        FormatCase{"CountNegativeThreeDigits", [] { return fmtCount(-100); }, "-100"},
        FormatCase{"ErrorKeepsLongTail",
                   [] { return shortErr("update: fetch manifest: " + repeat('t', 40)); },
                   repeat('t', 40)},
        FormatCase{"ErrorShortTailKeepsWholeText",
                   [] { return shortErr("fetch manifest: HTTP 500"); }, "fetch manifest: HTTP 500"},
        FormatCase{"ErrorShortTailCutWhenLong",
                   [] { return shortErr(repeat('p', 50) + ": short"); }, repeat('p', 45) + "..."},
        FormatCase{"ErrorWithoutSeparatorCut", [] { return shortErr(repeat('x', 60)); },
                   repeat('x', 45) + "..."},
        FormatCase{"ErrorOfExactly48Bytes", [] { return shortErr(repeat('x', 48)); },
                   repeat('x', 48)},
        FormatCase{"ErrorSeparatorAtStart", [] { return shortErr(": " + repeat('y', 20)); },
                   ": " + repeat('y', 20)},
        // "é" is two bytes; a cut at 45 bytes would split the 23rd one.
        FormatCase{"ErrorCutOnCharacterBoundary",
                   [] {
                     // 30 characters of two bytes make 60 bytes with no separator, so the text is
                     // long enough to be cut.
                     std::string s;
                     for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
                     return shortErr(s);
                   },
                   [] {
                     // The cut backs up to 22 whole characters, 44 bytes, and with the dots the
                     // result has 47 bytes, one less than in the single-byte cases. The lambda is
                     // called on the spot because want is a string, not a callable.
                     std::string s;
                     for (int i = 0; i < 22; ++i) s += "\xC3\xA9";
                     return s + "...";
                   }()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelta::gui
