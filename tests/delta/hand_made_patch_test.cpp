/*
 * Applies patches put together field by field, to reach cases the bsdiff tool would not write.
 * Each triple in the control block gives a diff length, an extra length and a seek; Apply adds
 * diff bytes to old bytes, copies extra bytes, then moves in the old file. The first tests check
 * valid corner cases. The table after them holds one faulty patch per row along with the message
 * it must cause, from header fields through runs and seeks to leftover data.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "delta/delta.hpp"
#include "patch_files.hpp"
#include "support/matchers.hpp"

namespace quelta::delta {
namespace {

using namespace quelta::testing;
using namespace quelta::delta::testing;

// Each character is the hex digit of its own offset, so the output shows which old bytes were
// used.
const std::string Old = "0123456789abcdef";

// Takes numbers so that zero bytes can be listed, at which a plain string literal would end.
std::string diffOf(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(HandMadePatch, AddsDiffBytesCopiesExtraBytesAndSeeksBothWays) {
  // The old position goes 0, 4, 7 after the three added bytes, 1 after the seek by -6, 3 after
  // "12", 16 at the end of the file, and back to 0. A seek therefore counts from behind the bytes
  // just read, and the end itself is a valid position.
  std::vector<Triple> triples = {
      {0, 0, 4},   // a triple that only seeks
      {3, 2, -6},  // "456" with 1 added to each byte, then "XY", back to old byte 1
      {2, 0, 13},  // "12" as is, then on to the very end of the old file
      {0, 1, -16},
      {1, 0, 0},  // "0" minus one
  };
  // Addition wraps at 256: '0' is 0x30, and 0x30 plus 0xff leaves 0x2f, which is '/'.
  std::string patch = handMade(triples, diffOf({1, 1, 1, 0, 0, 0xff}), "XYZ", 9);

  auto rebuilt = Apply(Old, patch);

  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_EQ(*rebuilt, "567XY12Z/");
}

TEST(HandMadePatch, NegativeZeroCountsAsZero) {
  // The sign bit over a zero magnitude would be INT64_MIN if read as two's complement. The triple
  // is built by hand because controlData cannot produce this form.
  std::string control = number(2) + number(0, true) + number(0, true);
  std::string patch = assemble(bzip2(control), bzip2(diffOf({0, 0})), bzip2(""), 2);

  auto rebuilt = Apply(Old, patch);

  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_EQ(*rebuilt, "01");
}

// Debian's bsdiff refuses empty files (it maps them into memory), so these patches are laid
// out as bsdiff 4.3 writes them: an empty new file has no triples, an empty old file one
// triple that takes everything from the extra block.
TEST(HandMadePatch, EmptyFilesOnEitherSide) {
  std::string content = gameLikeBytes(5000, 31);
  struct Case {
    const char* name;
    std::string old, patch, want;
  } cases[] = {
      {"both empty", "", handMade({}, "", "", 0), ""},
      {"empty new", content, handMade({}, "", "", 0), ""},
      {"empty old", "", handMade({{0, 5000, 0}}, "", content, 5000), content},
  };
  for (const auto& c : cases) {
    auto rebuilt = Apply(c.old, c.patch);
    ASSERT_TRUE(rebuilt) << c.name << ": " << rebuilt.error().text();
    EXPECT_TRUE(*rebuilt == c.want) << c.name;
  }
}

// reason is the message after the common prefix. Its numbers pin down which check refused the
// patch, not just that one did.
struct Hostile {
  const char* name;
  std::function<std::string()> patch;
  const char* reason;
};

class HostilePatches : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostilePatches, FailAsCorruptNamingTheFault) {
  auto rebuilt = Apply(Old, GetParam().patch());
  ASSERT_FALSE(rebuilt) << "rebuilt " << rebuilt->size() << " bytes";
  EXPECT_THAT(rebuilt.error(), ErrorIs(ErrCorruptPatch));
  EXPECT_THAT(rebuilt.error(), ErrorText(std::string("delta: corrupt patch: ") + GetParam().reason));
}

// Rebuilds "0123" from four zero diff bytes. Several rows keep its blocks and put another header
// in front with substr(32).
std::string valid() { return handMade({{4, 0, 0}}, diffOf({0, 0, 0, 0}), "", 4); }

std::string withGarbageAfterControlStream() {
  // assemble measures the block with the added byte, so the "x" counts as part of the control
  // block and does not shift the diff block.
  return assemble(bzip2(controlData({{4, 0, 0}})) + "x", bzip2(diffOf({0, 0, 0, 0})), bzip2(""), 4);
}

std::string withFlippedBlockChecksum() {
  std::string diff = bzip2(diffOf({0, 0, 0, 0}));
  // "BZh9" takes 4 bytes and the block magic 6, so index 10 is the first byte of the block's
  // stored checksum. The compressed data stays intact.
  diff[10] = static_cast<char>(diff[10] ^ 1);  // after "BZh9" and the block magic
  return assemble(bzip2(controlData({{4, 0, 0}})), diff, bzip2(""), 4);
}

// Some rows probe the edges of the arithmetic. A run of INT64_MAX would overflow if it were added
// to a position before being compared. INT64_MIN + 1 is the lowest value the sign and magnitude
// form can hold. A seek by 16 in the 16-byte old file is allowed and only the following diff byte
// fails, while a seek by 17 fails itself. The run of 3 << 30 bytes stays below the size limit of
// 4294967296, so it is the two-byte extra block that stops it, 3221225470 bytes short.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePatches,
    ::testing::Values(
        Hostile{"ShortHeader", [] { return valid().substr(0, 31); }, "shorter than the 32-byte header"},
        Hostile{"WrongMagic", [] { return "BSDIFF41" + valid().substr(8); }, "missing BSDIFF40 magic"},
        Hostile{"NegativeControlLength", [] { return header(-1, 0, 4) + valid().substr(32); },
                "negative control block length -1"},
        Hostile{"NegativeDiffLength", [] { return header(0, -7, 4) + valid().substr(32); },
                "negative diff block length -7"},
        Hostile{"NegativeNewSize", [] { return handMade({}, "", "", -1); }, "negative new size -1"},
        Hostile{"HugeNewSize", [] { return handMade({{4, 0, 0}}, "", "", int64_t{1} << 62); },
                "new size 4611686018427387904 exceeds the limit of 4294967296 bytes"},
        Hostile{"ControlLengthBeyondTheFile", [] { return header(1000, 0, 4) + valid().substr(32); },
                "control block length 1000 exceeds the patch"},
        Hostile{"DiffLengthBeyondTheFile", [] { return header(0, INT64_MAX, 4) + valid().substr(32); },
                "diff block length 9223372036854775807 exceeds the patch"},
        Hostile{"NegativeDiffRun", [] { return handMade({{-1, 5, 0}}, "", "abcde", 4); },
                "negative diff length -1 at new byte 0"},
        Hostile{"NegativeExtraRun", [] { return handMade({{0, -2, 0}}, "", "", 4); },
                "negative extra length -2 at new byte 0"},
        Hostile{"DiffRunBeyondTheNewSize", [] { return handMade({{5, 0, 0}}, diffOf({0, 0, 0, 0, 0}), "", 4); },
                "diff length 5 at new byte 0 runs past the new size 4"},
        Hostile{"ExtraRunBeyondTheNewSize", [] { return handMade({{1, 4, 0}}, diffOf({0}), "abcd", 4); },
                "extra length 4 at new byte 1 runs past the new size 4"},
        Hostile{"HugeDiffRun", [] { return handMade({{INT64_MAX, 0, 0}}, "", "", 4); },
                "diff length 9223372036854775807 at new byte 0 runs past the new size 4"},
        Hostile{"DiffRunBeyondTheOldFile", [] { return handMade({{17, 0, 0}}, std::string(17, '\0'), "", 17); },
                "diff length 17 at old byte 0 runs past the old size 16"},
        Hostile{"SeekToMinusOne", [] { return handMade({{0, 1, -1}, {1, 0, 0}}, diffOf({0}), "a", 2); },
                "seek by -1 from old byte 0 leaves the old file of 16 bytes"},
        Hostile{"SeekPastTheEndThenAdd", [] { return handMade({{0, 1, 17}, {1, 0, 0}}, diffOf({0}), "a", 2); },
                "seek by 17 from old byte 0 leaves the old file of 16 bytes"},
        Hostile{"SeekToTheEndThenAdd", [] { return handMade({{0, 1, 16}, {1, 0, 0}}, diffOf({0}), "a", 2); },
                "diff length 1 at old byte 16 runs past the old size 16"},
        Hostile{"HugeSeekBack", [] { return handMade({{2, 0, INT64_MIN + 1}, {1, 0, 0}}, diffOf({0, 0, 0}), "", 3); },
                "seek by -9223372036854775807 from old byte 2 leaves the old file of 16 bytes"},
        Hostile{"HugeSeekForward", [] { return handMade({{2, 0, INT64_MAX}, {1, 0, 0}}, diffOf({0, 0, 0}), "", 3); },
                "seek by 9223372036854775807 from old byte 2 leaves the old file of 16 bytes"},
        Hostile{"DiffBlockShorterThanTheControlAsks", [] { return handMade({{4, 0, 0}}, diffOf({0, 0}), "", 4); },
                "diff block ends 2 bytes short of a 4-byte run at new byte 0"},
        Hostile{"ExtraBlockShorterThanTheControlAsks", [] { return handMade({{0, 4, 0}}, "", "ab", 4); },
                "extra block ends 2 bytes short of a 4-byte run at new byte 0"},
        Hostile{"ExtraRunFarLongerThanItsBlock",
                [] { return handMade({{0, int64_t{3} << 30, 0}}, "", "ab", int64_t{3} << 30); },
                "extra block ends 3221225470 bytes short of a 3221225472-byte run at new byte 0"},
        Hostile{"ControlEndsBeforeTheNewSize", [] { return handMade({{2, 0, 0}}, diffOf({0, 0}), "", 4); },
                "control block ends at byte 2 of the new size 4"},
        Hostile{"ControlEndsInsideATriple",
                [] {
                  std::string control = controlData({{2, 0, 0}, {2, 0, 0}});
                  // Two triples take 48 bytes; 36 leave the first one whole and half of the
                  // second. The cut comes before compression, so the bzip2 stream itself is
                  // complete and the fault lies in the control data.
                  control.resize(36);
                  return assemble(bzip2(control), bzip2(diffOf({0, 0, 0, 0})), bzip2(""), 4);
                },
                "control block ends at byte 2 of the new size 4"},
        Hostile{"TripleAfterTheNewFileIsComplete",
                [] { return handMade({{4, 0, 0}, {0, 0, 0}}, diffOf({0, 0, 0, 0}), "", 4); },
                "control block has data left after the new file is complete"},
        Hostile{"UnusedDiffBytes", [] { return handMade({{2, 0, 0}}, diffOf({0, 0, 0, 0}), "", 2); },
                "diff block has data left after the new file is complete"},
        Hostile{"UnusedExtraBytes", [] { return handMade({{0, 2, 0}}, "", "abcd", 2); },
                "extra block has data left after the new file is complete"},
        Hostile{"GarbageAfterTheLastBlock", [] { return valid() + "junk"; },
                "extra block: data after the end of its bzip2 stream"},
        Hostile{"GarbageAfterTheControlStream", withGarbageAfterControlStream,
                "control block: data after the end of its bzip2 stream"},
        Hostile{"EmptyControlBlock", [] { return assemble("", bzip2(""), bzip2(""), 0); },
                "control block: truncated bzip2 stream"},
        Hostile{"DiffBlockNotBzip2", [] { return assemble(bzip2(controlData({})), "hello world", bzip2(""), 0); },
                "diff block: not a bzip2 stream"},
        Hostile{"DamagedBlockChecksum", withFlippedBlockChecksum, "diff block: damaged bzip2 data"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelta::delta
