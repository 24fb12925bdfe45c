/*
 * Builds patches with the bsdiff tool and checks what Apply makes of them. Intact patches must
 * rebuild the new contents exactly, over pairs from a single byte to a few megabytes. The second
 * half damages one shared patch by cutting it short or flipping single bits, and expects an error
 * that matches ErrCorruptPatch. All contents come from fixed seeds, so the inputs repeat from run
 * to run.
 */
#include "delta/delta.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "patch_files.hpp"
#include "support/matchers.hpp"

namespace quelta::delta {
namespace {

using namespace quelta::testing;
using namespace quelta::delta::testing;

// The offset of the first differing byte, or the shorter size, for a readable failure.
size_t firstDifference(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}

// Returns void because the ASSERT macros leave the function with a plain return.
void expectRebuilds(const std::string& oldData, const std::string& newData) {
  std::string patch = bsdiff(oldData, newData);
  auto rebuilt = Apply(oldData, patch);
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  ASSERT_EQ(rebuilt->size(), newData.size());
  // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of the failure message.
  EXPECT_TRUE(*rebuilt == newData) << "first difference at byte " << firstDifference(*rebuilt, newData);
}

// newData receives the old contents, so a case can derive one version from the other. Both are
// functions, which puts off building the data until the test runs.
struct Versions {
  const char* name;
  std::function<std::string()> oldData;
  std::function<std::string(const std::string&)> newData;
};

class BsdiffPatches : public ::testing::TestWithParam<Versions> {};

TEST_P(BsdiffPatches, RebuildTheNewFileByteForByte) {
  std::string oldData = GetParam().oldData();
  expectRebuilds(oldData, GetParam().newData(oldData));
}

std::string moveBlocks(const std::string& data) {
  // Swaps the halves of each quarter and puts the last quarter first.
  size_t q = data.size() / 4;
  // The last quarter moves as it is, together with the up to three bytes left over by the
  // division; only the other three have their halves swapped. With "abcdefgh", q is 2 and the
  // result is "ghbadcfe", of the same length.
  std::string out = data.substr(3 * q);
  for (size_t i = 0; i < 3; ++i) out += data.substr(i * q + q / 2, q - q / 2) + data.substr(i * q, q / 2);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, BsdiffPatches,
    ::testing::Values(
        Versions{"OneByteEach", [] { return std::string("a"); }, [](const std::string&) { return std::string("b"); }},
        Versions{"Identical", [] { return gameLikeBytes(1 << 20, 3); }, [](const std::string& o) { return o; }},
        Versions{"UnrelatedRandom", [] { return randomBytes(100000, 4); },
                 [](const std::string&) { return randomBytes(120000, 5); }},
        Versions{"NewIsAPrefix", [] { return gameLikeBytes(300000, 6); },
                 [](const std::string& o) { return o.substr(0, 200000); }},
        Versions{"NewGrowsAtBothEnds", [] { return gameLikeBytes(300000, 7); },
                 [](const std::string& o) { return randomBytes(5000, 8) + o + gameLikeBytes(70000, 9); }},
        Versions{"MovedBlocks", [] { return gameLikeBytes(600000, 10); }, moveBlocks},
        Versions{"MostlySimilarSmall", [] { return gameLikeBytes(200000, 11); },
                 [](const std::string& o) { return edited(o, 12); }},
        Versions{"MostlySimilarFewMegabytes", [] { return gameLikeBytes(3 << 20, 13); },
                 [](const std::string& o) { return edited(o, 14); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A real patch between two similar versions, made once for the damage tests.
class DamagedPatches : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    oldData_ = new std::string(gameLikeBytes(150000, 21));
    newData_ = new std::string(edited(*oldData_, 22));
    patch_ = new std::string(bsdiff(*oldData_, *newData_));
  }
  static void TearDownTestSuite() {
    delete oldData_;
    delete newData_;
    delete patch_;
  }
  static const std::string& oldData() { return *oldData_; }
  static const std::string& patch() { return *patch_; }

  // Static because gtest creates a new fixture object for each test. They are filled before the
  // first test and freed after the last, so a test must copy the patch before changing it.
  static std::string* oldData_;
  static std::string* newData_;
  static std::string* patch_;
};

std::string* DamagedPatches::oldData_ = nullptr;
std::string* DamagedPatches::newData_ = nullptr;
std::string* DamagedPatches::patch_ = nullptr;

TEST_F(DamagedPatches, TheUndamagedPatchApplies) {
  auto rebuilt = Apply(oldData(), patch());
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_TRUE(*rebuilt == *newData_);
}

TEST_F(DamagedPatches, EveryTruncationFails) {
  Layout at = layoutOf(patch());
  // Both blocks have to be longer than 10 bytes, so that the midpoint cuts below fall inside them.
  ASSERT_LT(at.controlEnd + 10, at.diffEnd);
  ASSERT_LT(at.diffEnd + 10, at.size);
  struct Cut {
    const char* where;
    size_t keep;
    const char* reason;
  };
  // The header states the lengths of the control and diff blocks, so a cut before the end of the
  // diff block shows up as a length beyond the patch. The extra block has no stated length and
  // takes whatever remains; a cut there is noticed only when its bzip2 stream ends too early, even
  // if nothing of it is left.
  const Cut cuts[] = {
      {"nothing", 0, "shorter than the 32-byte header"},
      {"inside the magic", 5, "shorter than the 32-byte header"},
      {"inside the header", 31, "shorter than the 32-byte header"},
      {"after the header", 32, "exceeds the patch"},
      {"inside the control block", at.controlEnd - 10, "exceeds the patch"},
      {"after the control block", at.controlEnd, "exceeds the patch"},
      {"inside the diff block", (at.controlEnd + at.diffEnd) / 2, "exceeds the patch"},
      {"after the diff block", at.diffEnd, "extra block: truncated bzip2 stream"},
      {"inside the extra block", (at.diffEnd + at.size) / 2, "extra block: truncated bzip2 stream"},
      {"last byte", at.size - 1, "extra block: truncated bzip2 stream"},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.where);
    auto rebuilt = Apply(oldData(), patch().substr(0, cut.keep));
    ASSERT_FALSE(rebuilt);
    EXPECT_THAT(rebuilt.error(), ErrorIs(ErrCorruptPatch));
    EXPECT_THAT(rebuilt.error(), ErrorHas(cut.reason));
  }
}

TEST_F(DamagedPatches, FlippedBitsFailAsCorruptOrStillGiveTheStatedLength) {
  std::mt19937_64 rng(23);
  std::vector<size_t> bits;
  for (size_t bit = 0; bit < 32 * 8; ++bit) bits.push_back(bit);  // every bit of the header
  for (int i = 0; i < 400; ++i) bits.push_back(32 * 8 + rng() % ((patch().size() - 32) * 8));
  // 656 damaged patches are tried, 256 with a flipped header bit and 400 with a flipped block bit.
  int stillValid = 0;
  for (size_t bit : bits) {
    std::string damaged = patch();
    // Bit 67, for example, is bit 3 of byte 8, the lowest byte of the control block length, which
    // it changes by 8.
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    auto rebuilt = Apply(oldData(), damaged);
    if (rebuilt) {
      ++stillValid;
      // The size is read from the damaged header, because the flipped bit may lie in that very
      // field.
      EXPECT_EQ(static_cast<int64_t>(rebuilt->size()), statedNewSize(damaged)) << "bit " << bit;
    } else {
      EXPECT_THAT(rebuilt.error(), ErrorIs(ErrCorruptPatch)) << "bit " << bit;
    }
  }
  // bzip2's checksums catch nearly every flip in the blocks.
  EXPECT_LT(stillValid, 20);
}

TEST(Apply, MissingMagicFails) {
  std::string patch = bsdiff("old", "new");
  // Changes the last byte of the magic and keeps the length, so the check for a short header
  // cannot be what fails.
  patch[7] = '1';
  auto rebuilt = Apply("old", patch);
  ASSERT_FALSE(rebuilt);
  EXPECT_THAT(rebuilt.error(), ErrorText("delta: corrupt patch: missing BSDIFF40 magic"));
  EXPECT_THAT(rebuilt.error(), ErrorIs(ErrCorruptPatch));
}

}  // namespace
}  // namespace quelta::delta
