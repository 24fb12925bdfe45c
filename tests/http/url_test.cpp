#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client.hpp"

namespace quelta::http {
namespace {

TEST(QueryEscape, KeepsUnreservedAndEncodesTheRestLikeAForm) {
  EXPECT_EQ(queryEscape("abc-_.~XYZ019"), "abc-_.~XYZ019");
  EXPECT_EQ(queryEscape("a b&c=d+e/f?"), "a+b%26c%3Dd%2Be%2Ff%3F");
  EXPECT_EQ(queryEscape("ü%"), "%C3%BC%25");
  EXPECT_EQ(queryEscape(""), "");
}

TEST(EncodeForm, SortsKeysAndKeepsTheOrderOfRepeatedValues) {
  EXPECT_EQ(encodeForm({{"user", "ann b"}, {"b", "2"}, {"a", "z"}, {"b", "1"}}), "a=z&b=2&b=1&user=ann+b");
  EXPECT_EQ(encodeForm({{"pass word", "p&w="}}), "pass+word=p%26w%3D");
  EXPECT_EQ(encodeForm({}), "");
}

struct ResolveCase {
  const char* ref;
  const char* want;
};

// The examples of RFC 3986 section 5.4, base "http://a/b/c/d;p?q".
class ResolveReferenceRfc : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveReferenceRfc, MatchesTheStandardExample) {
  EXPECT_EQ(resolveReference("http://a/b/c/d;p?q", GetParam().ref), GetParam().want) << GetParam().ref;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ResolveReferenceRfc,
    ::testing::Values(ResolveCase{"g:h", "g:h"}, ResolveCase{"g", "http://a/b/c/g"},
                      ResolveCase{"./g", "http://a/b/c/g"}, ResolveCase{"g/", "http://a/b/c/g/"},
                      ResolveCase{"/g", "http://a/g"}, ResolveCase{"//g", "http://g"},
                      ResolveCase{"?y", "http://a/b/c/d;p?y"}, ResolveCase{"g?y", "http://a/b/c/g?y"},
                      ResolveCase{"#s", "http://a/b/c/d;p?q#s"}, ResolveCase{"g#s", "http://a/b/c/g#s"},
                      ResolveCase{"g?y#s", "http://a/b/c/g?y#s"}, ResolveCase{";x", "http://a/b/c/;x"},
                      ResolveCase{"g;x", "http://a/b/c/g;x"}, ResolveCase{"", "http://a/b/c/d;p?q"},
                      ResolveCase{".", "http://a/b/c/"}, ResolveCase{"./", "http://a/b/c/"},
                      ResolveCase{"..", "http://a/b/"}, ResolveCase{"../", "http://a/b/"},
                      ResolveCase{"../g", "http://a/b/g"}, ResolveCase{"../..", "http://a/"},
                      ResolveCase{"../../g", "http://a/g"}, ResolveCase{"../../../g", "http://a/g"},
                      ResolveCase{"../../../../g", "http://a/g"}, ResolveCase{"/./g", "http://a/g"},
                      ResolveCase{"/../g", "http://a/g"}, ResolveCase{"g.", "http://a/b/c/g."},
                      ResolveCase{".g", "http://a/b/c/.g"}, ResolveCase{"g..", "http://a/b/c/g.."},
                      ResolveCase{"..g", "http://a/b/c/..g"}, ResolveCase{"./../g", "http://a/b/g"},
                      ResolveCase{"./g/.", "http://a/b/c/g/"}, ResolveCase{"g/./h", "http://a/b/c/g/h"},
                      ResolveCase{"g/../h", "http://a/b/c/h"}, ResolveCase{"g;x=1/./y", "http://a/b/c/g;x=1/y"},
                      ResolveCase{"g;x=1/../y", "http://a/b/c/y"}, ResolveCase{"g?y/./x", "http://a/b/c/g?y/./x"},
                      ResolveCase{"g#s/../x", "http://a/b/c/g#s/../x"}, ResolveCase{"http:g", "http:g"}));

TEST(ResolveReference, WritesTheSchemeInLowerCase) {
  EXPECT_EQ(resolveReference("HTTPS://Host.example/a/", "b"), "https://Host.example/a/b");
  EXPECT_EQ(resolveReference("", "HTTP://Host.example/X"), "http://Host.example/X");
}

TEST(Redacted, HidesOnlyThePassword) {
  EXPECT_EQ(redacted("https://user:secret@host.example/p?q=1"), "https://user:xxxxx@host.example/p?q=1");
  EXPECT_EQ(redacted("https://user@host.example/a:b@c"), "https://user@host.example/a:b@c");
  EXPECT_EQ(redacted("https://host.example:8443/"), "https://host.example:8443/");
  EXPECT_EQ(redacted("host.example"), "host.example");
}

TEST(ResolveReference, HandlesTheLauncherKindsOfAddress) {
  // Download addresses next to the manifest, absolute ones, and a host without a path.
  EXPECT_EQ(resolveReference("https://cdn.example/game/manifest.json", "files/data/a.bin"),
            "https://cdn.example/game/files/data/a.bin");
  EXPECT_EQ(resolveReference("https://cdn.example/game/manifest.json", "https://other.example/x"),
            "https://other.example/x");
  EXPECT_EQ(resolveReference("http://127.0.0.1:8080", "a b.bin"), "http://127.0.0.1:8080/a%20b.bin");
  EXPECT_EQ(resolveReference("http://h/dir/", "%41%2F"), "http://h/dir/%41%2F");
}

TEST(ResolveReference, ALinkToAFragmentDropsTheDotSegmentsOfTheBase) {
  // Resolving the result again must give the same address.
  EXPECT_EQ(resolveReference("https://h/../a/./b/", "#top"), "https://h/a/b/#top");
  EXPECT_EQ(resolveReference("https://h/a/../b?q", "?r"), "https://h/b?r");
  EXPECT_EQ(resolveReference("", "https://h/a/b/#top"), "https://h/a/b/#top");
}

TEST(ResolveReference, GivesEmptyTextWhenEitherSideCannotBeParsed) {
  EXPECT_EQ(resolveReference("http://a/b", "%zz"), "");
  EXPECT_EQ(resolveReference("http://a:port/b", "c"), "");
  EXPECT_EQ(resolveReference("http://a/b", "bad\nline"), "");
  EXPECT_EQ(resolveReference("http://a/b", ":nothing"), "");
  EXPECT_EQ(resolveReference("http://a b/", "c"), "");
}

TEST(SchemeAndHost, ReadTheAddress) {
  EXPECT_EQ(scheme("HTTPS://Example.com/x"), "https");
  EXPECT_EQ(scheme("file:///etc/passwd"), "file");
  EXPECT_EQ(scheme("/relative/path"), "");
  EXPECT_EQ(host("https://user:pw@Example.com:8443/x"), "Example.com");
  EXPECT_EQ(host("http://[::1]:8080/"), "::1");
  EXPECT_EQ(host("http://127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(host("file:///etc/passwd"), "");
  EXPECT_EQ(host("no-host"), "");
}

TEST(Headers, IgnoreLetterCaseAndKeepRepeats) {
  Headers h;
  h.add("Set-Cookie", "a=1");
  h.add("set-cookie", "b=2");
  h.add("Accept", "*/*");
  EXPECT_EQ(h.get("SET-COOKIE"), "a=1");
  EXPECT_EQ(h.all().size(), 3u);
  h.set("set-COOKIE", "c=3");
  EXPECT_EQ(h.all().size(), 2u);
  EXPECT_EQ(h.get("Set-Cookie"), "c=3");
  h.remove("ACCEPT");
  EXPECT_FALSE(h.has("accept"));
  EXPECT_EQ(h.get("accept"), "");
}

}  // namespace
}  // namespace quelta::http
