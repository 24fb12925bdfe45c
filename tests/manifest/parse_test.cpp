/*
 * Checks how manifest text becomes a Manifest and back. Documents go through parseOK, which calls
 * Parse, and are mostly reduced to paths or pack IDs for comparison. Parse drops base entries and
 * packs it cannot use, yet accepts JSON that is no manifest; Validate makes that judgement, and
 * ParseValid gives both results in one call. Bytes writes the text again, and the round trips feed
 * it back to parseOK. Parse's errors and decodeFast's results are held to json::decodeDocument as
 * the reference.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "manifest/decode.hpp"
#include "manifest/manifest.hpp"
#include "support/matchers.hpp"

namespace quelta::manifest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Reduces entries to their paths in list order, so one ElementsAre checks which are there, how
// many, and their order.
std::vector<std::string> paths(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.Path);
  return out;
}

std::vector<std::string> packIDs(const Manifest& m) {
  std::vector<std::string> out;
  for (const auto& p : m.Optional) out.push_back(p.ID);
  return out;
}

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failure the
// caller goes on with an empty Manifest, so tests that index a list assert its size first.
Manifest parseOK(const std::string& doc) {
  auto m = Parse(doc);
  EXPECT_TRUE(m) << m.error().text();
  return m ? *m : Manifest{};
}

// The keys mix cases on purpose, and the unknown key nests an array with a fraction and a null,
// which must be skipped without disturbing the fields after it.
TEST(Parse, ReadsEveryFieldIgnoringKeyCaseAndUnknownKeys) {
  Manifest m = parseOK(R"({
    "Version": 41, "unknown": {"deep": [1, 2.5, null]},
    "archive": {"URL": "https://h/a.tar.zst", "sha256": "AA", "size": 99,
                "parts": [{"url": "https://h/p0", "sha256": "", "size": 50}]},
    "wine": {"dlloverrides": "d3d9=n,b"},
    "FILES": [{"path": "bin/game.exe", "SHA256": "ff", "size": 3, "url": "https://h/g",
               "deltas": [{"from": "ee", "url": "https://h/d", "size": -1}]}],
    "optional": [{"id": "hd", "name": "HD", "description": "d", "version": "2", "size": 7,
                  "files": [{"path": "hd/x.bin", "sha256": "01", "url": "https://h/x"}]}]
  })");
  EXPECT_EQ(m.Version, 41);
  ASSERT_TRUE(m.Archive);
  EXPECT_EQ(m.Archive->URL, "https://h/a.tar.zst");
  EXPECT_EQ(m.Archive->SHA256, "AA");
  EXPECT_EQ(m.Archive->Size, 99);
  ASSERT_EQ(m.Archive->Parts.size(), 1u);
  EXPECT_EQ(m.Archive->Parts[0].Size, 50);
  ASSERT_TRUE(m.Wine);
  EXPECT_EQ(m.Wine->DLLOverrides, "d3d9=n,b");
  ASSERT_EQ(m.Files.size(), 1u);
  EXPECT_EQ(m.Files[0].SHA256, "ff");
  ASSERT_EQ(m.Files[0].Deltas.size(), 1u);
  EXPECT_EQ(m.Files[0].Deltas[0].From, "ee");
  // Parse keeps a negative size as written; it makes no range check here.
  EXPECT_EQ(m.Files[0].Deltas[0].Size, -1);
  ASSERT_EQ(m.Optional.size(), 1u);
  EXPECT_EQ(m.Optional[0].Name, "HD");
  EXPECT_EQ(m.Optional[0].Size, 7);
}

// A missing key and an explicit null must give the same empty list. The document {} parses too,
// because requiring a version is left to Validate.
TEST(Parse, NullOrMissingListsAreEmpty) {
  for (const char* doc : {R"({"version": 3})", R"({"version": 3, "files": null, "optional": null})", "{}"}) {
    Manifest m = parseOK(doc);
    EXPECT_THAT(m.Files, IsEmpty()) << doc;
    EXPECT_THAT(m.Optional, IsEmpty()) << doc;
    EXPECT_FALSE(m.Archive) << doc;
    EXPECT_FALSE(m.Wine) << doc;
  }
}

// An unclean path is dropped, not cleaned up: if data/./c.bin were normalised, data/c.bin would
// appear twice in the result. The doubled backslash is a JSON escape for a single one. Entries
// without digest or URL stay.
TEST(Parse, DropsBaseEntriesWhosePathIsNotInstallable) {
  Manifest m = parseOK(R"({"files": [
    {"path": "a.bin"}, {"path": "../outside.dll"}, {"path": "C:/x"}, {"path": "data\\b.bin"},
    {"path": ""}, {"path": "/etc/passwd"}, {"path": "data/./c.bin"}, {"path": "data/c.bin"}]})");
  EXPECT_THAT(paths(m.Files), ElementsAre("a.bin", "data/c.bin"));
}

// A copy parsed in place: what lies in the spare capacity past its end is never read as part
// of it, whichever decoder answers.
TEST(ParseValidPadded, ReadsOnlyTheDocumentAndAgreesWithParseValid) {
  // Covers a dropped path, a fractional size, trailing space, two truncated documents, and a
  // second version key in another case. Those that parse must give version 3, so in the last one
  // the later "Version": 4 must not win.
  const std::vector<std::string> docs{
      R"({"version": 3, "files": [{"path": "a/b", "sha256": "x", "url": "u"}, {"path": "../c", "sha256": "y", "url": "v"}]})",
      R"({"version": 3, "files": [{"path": "a", "sha256": "x", "url": "u", "size": 1.5}]})",
      R"({"version": 3, "files": [{"path": "a", "sha256": "x", "url": "u"}]} )",
      R"({"version": 3, "files": [{"path": "a", "sha256": "x", "url": "u"}])",
      R"({"version": 3, "files": [{"path": "a", "sha256": "x", "url": "u")",
      R"({"version": 3, "files": [{"path": "a", "sha256": "x", "url": "u"}], "Version": 4})",
  };
  for (const std::string& doc : docs) {
    // The tail carries another file entry, version 9 and closing brackets, so a decoder that read
    // on past the document could give another result or error. The added ParsePadding bytes keep
    // at least that much readable memory behind the view.
    std::string buffer = doc + R"(, {"path": "tail", "sha256": "z", "url": "w"}], "version": 9} )";
    buffer.append(ParsePadding, ']');
    // The view points into buffer and ends where doc ends; nothing is copied to make it.
    auto padded = ParseValidPadded(std::string_view(buffer).substr(0, doc.size()));
    auto plain = ParseValid(doc);
    ASSERT_EQ(padded.has_value(), plain.has_value()) << doc;
    if (!plain) {
      EXPECT_EQ(padded.error().text(), plain.error().text()) << doc;
      continue;
    }
    EXPECT_EQ(padded->Version, 3) << doc;
    // Comparing the encoded text covers every field the encoder writes, without needing an
    // equality operator on Manifest.
    EXPECT_EQ(json::dump(json::encode(*padded)), json::dump(json::encode(*plain))) << doc;
  }
}

// Mixes broken syntax, trailing text, wrong types at several depths, an integer too large for
// int64 and a byte that is not UTF-8. Parse must report each in the same words as the reference
// decoder, whichever route found it.
TEST(Parse, MalformedOrWrongTypedDocumentFailsWithTheJsonReadersError) {
  for (const char* doc : {"", "{", "not json", R"({"files": []} trailing)", R"({"version": "7"})",
                          R"({"version": 1.5})", R"({"files": {}})", R"({"files": [{"size": "big"}]})",
                          R"({"files": [{"path": 3}]})", R"({"archive": []})", R"({"optional": [{"files": 1}]})",
                          R"({"files": [{"deltas": [{"size": true}]}]})", "[1]", R"({"version": 99999999999999999999})",
                          "{\"files\": [{\"path\": \"\xff\"}]}"}) {
    auto m = Parse(doc);
    ASSERT_FALSE(m) << doc;
    auto reference = json::decodeDocument<Manifest>(doc);
    ASSERT_FALSE(reference) << doc;
    EXPECT_EQ(m.error().text(), reference.error().text()) << doc;
    EXPECT_THAT(m.error().text(), StartsWith("json: ")) << doc;
  }
}

// The field is named by its keys alone, files.size, without the index of the entry.
TEST(Parse, TypeErrorNamesTheField) {
  auto m = Parse(R"({"files": [{"path": "a", "size": "12"}]})");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "json: cannot unmarshal string into field files.size of type int64");
}

// The version is checked before the files, so {} reports the version although it lacks both. An
// entry counts as a file here only with both digest and URL, and one such entry is enough. Files
// inside packs do not count.
TEST(Validate, ADocumentWithoutVersionOrFilesIsNoManifest) {
  struct Case {
    const char* doc;
    const char* err;  // "" for a manifest
  };
  const Case cases[] = {
      {"{}", "manifest: no version"},
      {R"({"up": true, "online": 1234})", "manifest: no version"},  // the server status
      {R"({"headlines": [{"title": "t", "url": "/n"}], "banners": []})", "manifest: no version"},
      {R"({"gameServer": "127.0.0.1", "gamePort": 9010, "webBase": "http://h"})", "manifest: no version"},
      {R"({"version": 0, "files": [{"path": "a.bin", "sha256": "ff", "url": "https://h/a"}]})", "manifest: no version"},
      {R"({"version": -3, "files": [{"path": "a.bin", "sha256": "ff", "url": "https://h/a"}]})", "manifest: no version"},
      {R"({"version": 4})", "manifest: lists no files"},
      {R"({"version": 4, "files": null})", "manifest: lists no files"},
      {R"({"version": 4, "files": [{"path": "../outside.dll"}, {"path": "C:/x"}]})", "manifest: lists no files"},
      {R"({"version": 4, "files": [{"path": "a.bin", "url": "https://h/a"}, {"path": "b.bin", "sha256": "ff"}]})",
       "manifest: lists no files"},
      {R"({"version": 4, "files": [{"path": "a.bin"}, {"path": "b.bin", "sha256": "ff", "url": "https://h/b"}]})", ""},
      {R"({"version": 4, "files": [], "optional": [{"id": "hd", "files": [{"path": "hd/x", "sha256": "01", "url": "u"}]}]})",
       "manifest: lists no files"},
      {R"({"version": 4, "files": [{"path": "a.bin", "sha256": "ff", "url": "https://h/a"}]})", ""},
      {R"({"Version": 1, "FILES": [{"PATH": "Client.exe", "Sha256": "ff", "Url": "https://h/c"}]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    Manifest m = parseOK(c.doc);
    auto valid = ParseValid(c.doc);
    if (*c.err == '\0') {
      EXPECT_THAT(Validate(m), testing::Succeeded());
      ASSERT_TRUE(valid) << valid.error().text();
      // ParseValid judges the list but does not thin it: with a.bin lacking its digest and b.bin
      // complete, both entries remain.
      EXPECT_EQ(valid->Files.size(), m.Files.size());
      continue;
    }
    EXPECT_THAT(Validate(m), testing::ErrorText(c.err));
    // The text tells the reader what is wrong, while ErrBadManifest lets callers recognise the
    // kind of failure without comparing text.
    EXPECT_THAT(Validate(m), testing::ErrorIs(ErrBadManifest));
    ASSERT_FALSE(valid);
    EXPECT_THAT(valid.error(), testing::ErrorText(c.err));
  }
  // Malformed text stays the JSON reader's error.
  EXPECT_THAT(ParseValid("{").error(), testing::ErrorHas("json: "));
}

struct PackCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* optional;  // the "optional" list; the base list holds data/x.bin
  // The IDs left after parsing, in document order; empty when every pack is dropped.
  std::vector<std::string> accepted;
};

class PackCleanUp : public ::testing::TestWithParam<PackCase> {};

// The pack list is spliced into the document as raw JSON. The base entry data/x.bin is there for
// packs to clash with.
TEST_P(PackCleanUp, KeepsOnlyUsablePacks) {
  const PackCase& c = GetParam();
  std::string doc = std::string(R"({"files": [{"path": "data/x.bin", "sha256": "aa", "url": "u"}], "optional": )") +
                    c.optional + "}";
  Manifest m = parseOK(doc);
  EXPECT_EQ(packIDs(m), c.accepted);
}

// Builds one complete file entry by joining adjacent literals, so p must be a string literal. Its
// text lands inside JSON and needs escaping twice: "p\\\\q" is p\\q in the JSON and the path p\q
// once parsed.
#define FILE_(p) "{\"path\": \"" p "\", \"sha256\": \"ab\", \"url\": \"https://h/f\"}"
// One ID at the length limit and one just beyond it.
const std::string id64(64, 'a');
const std::string id65(65, 'a');

// One bad file drops its whole pack, and a dropped pack reserves neither its ID nor its paths. In
// rejected_pack_claims_nothing, pack a lists p/1 and a p/2 without URL; a goes, so b may have p/1.
// In later_pack_claims_earlier_path, a is kept, so b's P/1 clashes with p/1 and b goes. Paths are
// compared without regard to case, against the base list, earlier packs and the pack itself.
INSTANTIATE_TEST_SUITE_P(
    Packs, PackCleanUp,
    ::testing::Values(
        PackCase{"lower_case_digits_dash_underscore", R"([{"id": "hd-pack_2", "files": [)" FILE_("p/a") "]}]",
                 {"hd-pack_2"}},
        PackCase{"upper_case_letter", R"([{"id": "Hd", "files": [)" FILE_("p/a") "]}]", {}},
        PackCase{"non_ascii", R"([{"id": "h\u00e9", "files": [)" FILE_("p/a") "]}]", {}},
        PackCase{"empty_id", R"([{"id": "", "files": [)" FILE_("p/a") "]}]", {}},
        PackCase{"dot_in_id", R"([{"id": "a.b", "files": [)" FILE_("p/a") "]}]", {}},
        PackCase{"no_files", R"([{"id": "a"}, {"id": "b", "files": null}, {"id": "c", "files": []}])", {}},
        PackCase{"duplicate_id_first_wins",
                 R"([{"id": "a", "files": [)" FILE_("p/1") R"(]}, {"id": "a", "files": [)" FILE_("p/2") "]}]",
                 {"a"}},
        PackCase{"duplicate_id_after_rejected_first",
                 R"([{"id": "a", "files": [{"path": "p/1", "sha256": "", "url": "u"}]},
                     {"id": "a", "files": [)" FILE_("p/2") "]}]",
                 {"a"}},
        PackCase{"clash_with_base_ignoring_case", R"([{"id": "a", "files": [)" FILE_("Data/X.bin") "]}]", {}},
        PackCase{"later_pack_claims_earlier_path",
                 R"([{"id": "a", "files": [)" FILE_("p/1") R"(]}, {"id": "b", "files": [)" FILE_("P/1") "]}]",
                 {"a"}},
        PackCase{"rejected_pack_claims_nothing",
                 R"([{"id": "a", "files": [)" FILE_("p/1") R"(, {"path": "p/2", "sha256": "ab", "url": ""}]},
                     {"id": "b", "files": [)" FILE_("p/1") "]}]",
                 {"b"}},
        PackCase{"repeated_path_in_pack", R"([{"id": "a", "files": [)" FILE_("p/1") "," FILE_("P/1") "]}]", {}},
        PackCase{"invalid_path", R"([{"id": "a", "files": [)" FILE_("../p") "]}, {\"id\": \"b\", \"files\": [" FILE_(
                     "p\\\\q") "]}]",
                 {}},
        PackCase{"empty_digest_or_url",
                 R"([{"id": "a", "files": [{"path": "p/1", "url": "u"}]},
                     {"id": "b", "files": [{"path": "p/2", "sha256": "ab"}]}])",
                 {}},
        PackCase{"order_kept", R"([{"id": "z", "files": [)" FILE_("p/1") R"(]}, {"id": "m", "files": [)" FILE_(
                                   "p/2") "]}]",
                 {"z", "m"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two packs use different paths, so the second can only fall because of its 65 characters, not
// through a clash.
TEST(PackCleanUp, IDOf64CharactersIsAcceptedAnd65Dropped) {
  std::string doc = R"({"optional": [{"id": ")" + id64 + R"(", "files": [)" FILE_("p/1") R"(]}, {"id": ")" + id65 +
                    R"(", "files": [)" FILE_("p/2") "]}]}";
  EXPECT_THAT(packIDs(parseOK(doc)), ElementsAre(id64));
}

TEST(PackCleanUp, ClashIgnoresCaseOutsideAsciiToo) {
  Manifest m = parseOK(R"({"files": [{"path": "d/\u00e4.bin"}],
                           "optional": [{"id": "a", "files": [)" FILE_("D/\u00c4.bin") "]}]}");
  EXPECT_THAT(packIDs(m), IsEmpty());
}

TEST(PackCleanUp, PackWithoutNameIsNamedAfterItsID) {
  Manifest m = parseOK(R"({"optional": [{"id": "hd", "files": [)" FILE_("p/1") R"(]},
                                         {"id": "sd", "name": "Small", "files": [)" FILE_("p/2") "]}]}");
  ASSERT_EQ(m.Optional.size(), 2u);
  EXPECT_EQ(m.Optional[0].Name, "hd");
  EXPECT_EQ(m.Optional[1].Name, "Small");
}

// Has no version, and its base entry has no digest or URL, so it suits Parse but would not pass
// Validate.
Manifest withTwoPacks() {
  return parseOK(R"({"files": [{"path": "base"}],
                     "optional": [{"id": "a", "files": [)" FILE_("a/1") "," FILE_("a/2") R"(]},
                                  {"id": "b", "files": [)" FILE_("b/1") "]}]}");
}

TEST(WithPacks, AppendsEnabledPacksInPackOrder) {
  Manifest m = withTwoPacks();
  Manifest all = m.WithPacks([](std::string_view) { return true; });
  EXPECT_THAT(paths(all.Files), ElementsAre("base", "a/1", "a/2", "b/1"));
  Manifest onlyB = m.WithPacks([](std::string_view id) { return id == "b"; });
  EXPECT_THAT(paths(onlyB.Files), ElementsAre("base", "b/1"));
  // WithPacks returns a new manifest and leaves the receiver's files alone. The result still lists
  // both packs, including the one not enabled.
  EXPECT_THAT(paths(m.Files), ElementsAre("base"));
  EXPECT_EQ(onlyB.Optional.size(), 2u);
}

// A null filter enables no pack, rather than all of them.
TEST(WithPacks, WithoutFilterGivesTheBaseFiles) {
  Manifest m = withTwoPacks();
  EXPECT_THAT(paths(m.WithPacks(nullptr).Files), ElementsAre("base"));
}

// IDs are matched exactly, unlike JSON keys and paths, so "B" does not find "b". No match gives a
// null pointer.
TEST(Pack, FindsTheFirstPackWithExactlyThatID) {
  Manifest m = withTwoPacks();
  ASSERT_NE(m.Pack("b"), nullptr);
  EXPECT_EQ(m.Pack("b")->Files[0].Path, "b/1");
  EXPECT_EQ(m.Pack("B"), nullptr);
  EXPECT_EQ(m.Pack("c"), nullptr);
  EXPECT_EQ(Manifest{}.Pack("a"), nullptr);
}

// Byte order puts capitals first: B is 0x42, a is 0x61 and b is 0x62. Bytes must sort a copy,
// since the last check still finds the order b, a, B in m.
TEST(Bytes, SortsFilesByPathInByteOrderWithoutReorderingTheReceiver) {
  Manifest m;
  for (const char* p : {"b", "a", "B"}) m.Files.push_back(Entry{.Path = p});
  auto text = m.Bytes();
  ASSERT_TRUE(text) << text.error().text();
  Manifest back = parseOK(*text);
  EXPECT_THAT(paths(back.Files), ElementsAre("B", "a", "b"));
  EXPECT_THAT(paths(m.Files), ElementsAre("b", "a", "B"));
}

TEST(Bytes, WritesKeysInOrderAndLeavesOutEmptyOptionalFields) {
  Manifest m;
  m.Version = 7;
  m.Files.push_back(Entry{.Path = "a", .SHA256 = "ab", .Size = 0, .URL = "u", .Deltas = {}});
  auto empty = Manifest{}.Bytes();
  ASSERT_TRUE(empty);
  // Version and files are written even when empty, an empty file list as null; the text ends
  // without a newline.
  EXPECT_EQ(*empty, "{\n  \"version\": 0,\n  \"files\": null\n}");
  auto text = m.Bytes();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"version\": 7,\n  \"files\": [\n    {\n      \"path\": \"a\",\n      \"sha256\": \"ab\",\n"
            "      \"size\": 0,\n      \"url\": \"u\"\n    }\n  ]\n}");

  // Objects that are present but empty show which fields are left out one by one: the archive
  // keeps only its size, wine becomes {}, a delta keeps its empty URL, and a pack keeps its ID,
  // name and null files but loses description, version and size.
  m.Archive = Archive{};
  m.Wine = Wine{};
  m.Files[0].Deltas.push_back(Delta{.From = "f", .URL = "", .Size = 0});
  m.Optional.push_back(manifest::Pack{.ID = "p", .Name = "", .Description = "", .Version = "", .Size = 0, .Files = {}});
  text = m.Bytes();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"version\": 7,\n  \"archive\": {\n    \"size\": 0\n  },\n  \"wine\": {},\n  \"files\": [\n"
            "    {\n      \"path\": \"a\",\n      \"sha256\": \"ab\",\n      \"size\": 0,\n      \"url\": \"u\",\n"
            "      \"deltas\": [\n        {\n          \"from\": \"f\",\n          \"url\": \"\",\n"
            "          \"size\": 0\n        }\n      ]\n    }\n  ],\n  \"optional\": [\n    {\n"
            "      \"id\": \"p\",\n      \"name\": \"\",\n      \"files\": null\n    }\n  ]\n}");
}

// Writing, parsing and writing again must give identical text, so a field lost in parsing would
// show as a difference.
TEST(Bytes, ParsesBackToTheSameManifest) {
  Manifest m = withTwoPacks();
  m.Archive = Archive{.URL = "https://h/a", .SHA256 = "cd", .Size = 5, .Parts = {{"https://h/p", "", 5}}};
  auto text = m.Bytes();
  ASSERT_TRUE(text);
  auto again = parseOK(*text).Bytes();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *text);
}

TEST(Bytes, AChunkIndexReferenceParsesBackAndIsLeftOutWhenAbsent) {
  Manifest m;
  m.Version = 2;
  m.Files.push_back(Entry{.Path = "big.pak", .SHA256 = "ab", .Size = 9, .URL = "u", .Deltas = {}});
  m.Files.push_back(Entry{.Path = "small.txt", .SHA256 = "cd", .Size = 1, .URL = "v", .Deltas = {}});
  m.Files[0].Chunks = ChunkIndexRef{.URL = "https://h/c.idx", .SHA256 = "ef", .Size = 76, .Blocks = "https://h/c.blk"};
  auto text = m.Bytes();
  ASSERT_TRUE(text);
  // The first and last occurrence coincide, so the key is written for at most one of the two
  // files; the checks on back show which one.
  EXPECT_EQ(text->find("\"chunks\""), text->rfind("\"chunks\""));
  Manifest back = parseOK(*text);
  ASSERT_TRUE(back.Files[0].Chunks.has_value());
  EXPECT_EQ(back.Files[0].Chunks->URL, "https://h/c.idx");
  EXPECT_EQ(back.Files[0].Chunks->SHA256, "ef");
  EXPECT_EQ(back.Files[0].Chunks->Size, 76);
  EXPECT_EQ(back.Files[0].Chunks->Blocks, "https://h/c.blk");
  EXPECT_FALSE(back.Files[1].Chunks.has_value());
}

struct PathCase {
  const char* path;
  bool valid;
};

// Dots matter only as a whole segment: "..a/b.." passes while "a/.." fails. Empty segments, a
// leading or trailing slash, backslashes and drive prefixes are refused.
TEST(ValidPath, AcceptsOnlyCleanRelativePaths) {
  const PathCase cases[] = {
      {"data/a.bin", true},  {"a", true},           {"a/b/c.d", true},   {"..a/b..", true},  {".hidden", true},
      {"", false},           {"data//a.bin", false}, {"./a.bin", false}, {"data/", false},   {"../a.bin", false},
      {"a/../b", false},     {"a/..", false},       {"a/.", false},      {".", false},       {"..", false},
      {"C:a.bin", false},    {"C:/x", false},       {"data\\a.bin", false}, {"/a", false}, {"//a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidPath(c.path), c.valid) << c.path;
  // The explicit length keeps the NUL inside the view; a plain C string would end after "a" and be
  // valid.
  EXPECT_FALSE(ValidPath(std::string_view("a\0b", 3)));
}

// The fast decoder may only answer where the reference decoder answers the same.
TEST(DecodeFast, AgreesWithTheReferenceDecoderOrLeavesTheDocumentToIt) {
  // Gathers inputs on which two JSON decoders easily differ: repeated keys in several cases,
  // number limits, lone surrogates, a byte order mark, and errors hidden in skipped values or
  // behind the document.
  const char* docs[] = {
      R"({"files": [{"path": "a", "sha256": "x"}]})",
      R"({"FILES": [{"PATH": "a"}], "files": [{"path": "b"}]})",
      R"({"Files": [{"path": "a"}], "FILES": [{"path": "b"}]})",
      R"({"files": [{"path": "a", "path": "b"}]})",
      R"({"files": [{"PATH": "a", "Path": "b", "PATH": "c"}]})",
      R"({"version": -0, "files": [{"size": 18446744073709551615}]})",
      R"({"version": 9223372036854775807, "files": [{"size": -9223372036854775808}]})",
      R"({"version": 1e2})",
      R"({"extra": 1e400, "version": 2})",
      R"({"extra": 123456789012345678901234567890, "version": 2})",
      R"({"files": [{"path": "\ud83d\ude00 \u00e9 \u0000 \/"}]})",
      R"({"files": [{"path": "\udc00"}]})",
      R"({"files": [{"path": "\ud800"}]})",
      "{\"files\": [{\"path\": \"tab\there\"}]}",
      "\xef\xbb\xbf{\"version\": 1}",
      R"({"archive": null, "wine": null, "optional": [{"id": "a", "files": null}]})",
      R"({"archive": {"parts": null}, "wine": {}})",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      "null",
      R"({"version": 1} )",
      R"({"version": 1} {"version": 2})",
      R"({"version": 1} x)",
      R"({"version": 1}])",
      R"({"version": 1)",
      R"({"extra": [1, tru], "version": 2})",
      R"({"extra": {"a": nul}, "version": 2})",
      R"({"extra": {"a": 01}, "version": 2})",
      R"({"extra": "\x", "version": 2})",
      R"({"extra": {"\q": 1}, "version": 2})",
      R"({"files": [{"path": "a", "url": 7}]})",
      R"({"files": [{"path": "a", "deltas": {"from": "b"}}]})",
      R"({"files": [{"path": "a", "size": 1.0}]})",
      R"({"version": 2, "Version": 3})",
      R"({"files": [{"path": "a"}, null, {"path": "b"}]})",
      R"({"files": [{"path": "a", "url": "b": [1]}]})",
      R"({"files": [{"path": "a", "url": "b" "c"}]})",
      R"({"files": [{"path": "a" , "size": 1 2}]})",
      " \t\r\n{\"version\": 1}\n",
  };
  for (const char* doc : docs) {
    auto fast = decodeFast(doc);
    auto reference = json::decodeDocument<Manifest>(doc);
    // No answer from decodeFast is acceptable, since the reference then decides. An answer where
    // the reference fails is not.
    if (!fast) continue;
    ASSERT_TRUE(reference) << doc << ": " << reference.error().text();
    EXPECT_EQ(json::dump(json::encode(*fast)), json::dump(json::encode(*reference))) << doc;
  }
  std::string deep = std::string(1100, '[') + std::string(1100, ']');  // deeper than simdjson goes
  // The deep value sits under an unknown key, so Parse has to get past it and still read the
  // version that follows.
  auto parsed = Parse(R"({"extra": )" + deep + R"(, "version": 3})");
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->Version, 3);
}

}  // namespace
}  // namespace quelta::manifest
