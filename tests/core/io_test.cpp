/*
 * Checks the stream helpers, which wrap one another so that limiting, hashing and counting happen
 * while copy pulls the data through, and the SHA-256 functions they feed.
 */
#include "core/io.hpp"

#include <gtest/gtest.h>

#include "core/sha256.hpp"

namespace quelta {
namespace {

TEST(Readers, LimitTeeAndCountCompose) {
  std::string data(300000, 'x');
  data += "tail";
  StringReader source(data);
  // The source holds 300004 bytes, so the limit must keep "tail" out of the output, the count and
  // the digest alike.
  LimitReader limited(source, 300000);
  Sha256 hash;
  HashingReader hashed(limited, hash);
  size_t counted = 0;
  CountingReader counting(hashed, [&](size_t n) { counted += n; });
  StringWriter out;
  auto n = copy(out, counting, 4096);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 300000);
  EXPECT_EQ(counted, 300000u);
  EXPECT_EQ(out.str(), std::string(300000, 'x'));
  EXPECT_EQ(hash.hexDigest(), sha256Hex(std::string(300000, 'x')));
}

// The cap is inclusive: ten bytes pass with a cap of 10 and are an error, not a shortened result,
// with 9.
TEST(Readers, ReadAllRefusesMoreThanTheCap) {
  StringReader r("0123456789");
  EXPECT_FALSE(readAll(r, 9));
  StringReader r2("0123456789");
  EXPECT_EQ(*readAll(r2, 10), "0123456789");
}

// Reading must not run past the cap, or the second call would miss "fgh".
TEST(Readers, ReadAtMostStopsAtTheCapAndLeavesTheRest) {
  StringReader r("abcdefgh");
  EXPECT_EQ(readAtMost(r, 5).value_or("?"), "abcde");
  EXPECT_EQ(readAtMost(r, 100).value_or("?"), "fgh");
}

TEST(Sha256, KnownDigestsAndCaseInsensitiveComparison) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(digestEqual("BA7816BF8F01cfea", "ba7816bf8f01CFEA"));
  // A common prefix is not enough; the lengths must agree.
  EXPECT_FALSE(digestEqual("ab", "abc"));
}

}  // namespace
}  // namespace quelta
