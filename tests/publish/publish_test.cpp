/*
 * Publishes small generated game folders and checks the resulting tree against its sources, first
 * through the Publish function and then through the lumo-publish program. The fixture writes two
 * versions of a game and an optional pack into a temporary directory; the tests adjust a valid set
 * of options, publish, and read the manifest back to follow its addresses to the stored files.
 * Tests of refused or failed runs also look at what lies beside the inputs, since such a run must
 * leave nothing new there and must not alter an existing tree. The command tests reuse the same
 * folders but judge the program by its exit status and its output.
 */
#include "publish/publish.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "chunk/chunk.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "helpers.hpp"
#include "manifest/manifest.hpp"
#include "support/matchers.hpp"
#include "support/signed_tree.hpp"
#include "support/temp_dir.hpp"

namespace quelta::publish {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using quelta::testing::ErrorIs;
using quelta::testing::randomBytes;
using quelta::testing::readTree;
using quelta::testing::readZstdTar;
using quelta::testing::TempDir;

// No trailing slash: the expected addresses add "/files/..." to it, and BaseUrl.size() + 1 is the
// length cut off an address to get a path in the tree.
const std::string BaseUrl = "http://127.0.0.1:8080/launcher";

// The folders v1, v2 and pack are inputs, and leftovers() ignores exactly these three names. A
// test that creates another entry in the directory has to expect it in that list.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    big1 = randomBytes(200000, 1);
    big2 = big1;
    // 100 bytes are exchanged for 100 others, so big2 stays at 200000 bytes. The chunk test
    // depends on this exact size for its threshold.
    big2.replace(120000, 100, randomBytes(100, 9));
    // These files are the same in both versions and so must not get a delta. empty.bin takes a
    // file of zero bytes through hashing, storing and archiving.
    const std::map<std::string, std::string> common = {
        {"Client.exe", randomBytes(5000, 2)},
        {"data/same.txt", "unchanged\n"},
        {"ressystem/Option.mco", randomBytes(64, 3)},
        {"empty.bin", ""},
    };
    for (const auto& [path, content] : common) {
      dir.write("v1/" + path, content);
      dir.write("v2/" + path, content);
    }
    dir.write("v1/data/big.bin", big1);
    dir.write("v2/data/big.bin", big2);
    // Different seeds give unrelated content of equal length, which is the case where a patch does
    // not pay off.
    dir.write("v1/data/rewritten.bin", randomBytes(30000, 4));
    dir.write("v2/data/rewritten.bin", randomBytes(30000, 5));
    // The remaining files cover a file that disappears, one that was empty before, and one that is
    // new in version 2.
    dir.write("v1/old_only.txt", "gone in version 2\n");
    dir.write("v1/data/grown.bin", "");
    dir.write("v2/data/grown.bin", "empty in version 1\n");
    dir.write("v2/maps/new_only.dat", randomBytes(1000, 6));
    dir.write("pack/ReShade.ini", "[GENERAL]\n");
    dir.write("pack/reshade-shaders/a.fx", "float4 main() {}\n");
  }

  // The defaults describe version 2 with version 1 as its predecessor. To publish v1 itself, a
  // test must also lower the version and clear previous, because a previous version has to be
  // older than the published one. No signing keys are set.
  Options options(const std::string& out, const std::string& game = "v2") const {
    Options o;
    o.out = dir.file(out);
    o.baseUrl = BaseUrl;
    o.version = 2;
    o.game = dir.file(game);
    o.previous = {{dir.file("v1"), 1}};
    o.packs = {{"reshade", dir.file("pack"), "ReShade", "Post-processing", "1.0"}};
    o.parts = 3;
    o.zstdLevel = 3;
    o.wineDllOverrides = "d3d9=n,b";
    return o;
  }

  // A parse failure is recorded without stopping the test, and the caller goes on with an empty
  // manifest.
  manifest::Manifest publishedManifest(const std::string& out) const {
    auto m = manifest::Parse(dir.read(out + "/manifest.json"));
    EXPECT_TRUE(m.has_value());
    return m.value_or(manifest::Manifest{});
  }

  // The returned reference points into m, so the manifest has to be kept in a variable while the
  // entry is in use. An unknown path throws and thereby fails the test.
  const manifest::Entry& entry(const manifest::Manifest& m, std::string_view path) const {
    for (const auto& e : m.Files)
      if (e.Path == path) return e;
    throw std::runtime_error("no entry " + std::string(path));
  }

  // Entries of the output's parent folder: what a failed run might have left beside it.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // Directory iteration has no defined order, so callers compare the result with an empty list
    // or a single name.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (auto name = e.path().filename().string(); name != "v1" && name != "v2" && name != "pack") names.push_back(name);
    return names;
  }

  TempDir dir;
  std::string big1, big2;
};

// One run uses a single job and the other eight, so the order in which work finishes must not show
// in the output. The comparison covers paths and contents, not file times or modes.
TEST_F(PublishTest, SameInputGivesIdenticalTrees) {
  auto first = options("out1");
  first.jobs = 1;
  auto second = options("out2");
  second.jobs = 8;
  ASSERT_TRUE(Publish(first).has_value());
  ASSERT_TRUE(Publish(second).has_value());
  auto a = readTree(dir.file("out1"));
  auto b = readTree(dir.file("out2"));
  // Two empty trees would also be equal, so this makes sure that there is something to compare.
  EXPECT_THAT(a, SizeIs(::testing::Gt(10u)));
  EXPECT_TRUE(a == b) << "the trees differ";
}

TEST_F(PublishTest, ManifestParsesAndItsDigestsSizesAndAddressesMatchTheStoredFiles) {
  ASSERT_TRUE(Publish(options("out")).has_value());
  auto m = publishedManifest("out");
  EXPECT_EQ(m.Version, 2);
  auto game = readTree(dir.file("v2"));
  std::vector<std::string> paths;
  for (const auto& e : m.Files) {
    paths.push_back(e.Path);
    // at() throws for a manifest path that the game folder does not have, so an invented entry
    // fails here. Files missing from the manifest are caught by the comparison of paths below.
    const std::string& content = game.at(e.Path);
    EXPECT_EQ(e.SHA256, sha256Hex(content)) << e.Path;
    EXPECT_EQ(e.Size, static_cast<int64_t>(content.size())) << e.Path;
    EXPECT_EQ(e.URL, BaseUrl + "/files/" + e.SHA256) << e.Path;
    EXPECT_EQ(dir.read("out/files/" + e.SHA256), content) << e.Path;
  }
  std::vector<std::string> expected;
  // The map yields its paths in sorted order, so the comparison demands this order from the
  // manifest as well as completeness.
  for (const auto& [path, _] : game) expected.push_back(path);
  EXPECT_EQ(paths, expected);

  ASSERT_THAT(m.Optional, SizeIs(1));
  const auto& pack = m.Optional[0];
  EXPECT_EQ(pack.ID, "reshade");
  EXPECT_EQ(pack.Name, "ReShade");
  EXPECT_EQ(pack.Description, "Post-processing");
  ASSERT_THAT(pack.Files, SizeIs(2));
  // The pack's size is the sum of its files' sizes, not the size of anything stored or compressed.
  EXPECT_EQ(pack.Size, pack.Files[0].Size + pack.Files[1].Size);
  for (const auto& e : pack.Files) EXPECT_EQ(dir.read("out/files/" + e.SHA256), dir.read("pack/" + e.Path));
  ASSERT_TRUE(m.Wine.has_value());
  EXPECT_EQ(m.Wine->DLLOverrides, "d3d9=n,b");
}

TEST_F(PublishTest, FilesFromTheThresholdOnGetAChunkIndexAndABlockList) {
  Options o = options("tree");
  // The threshold is inclusive: a file of 200000 bytes with a minimum of 200000 gets an index. The
  // next largest file has 30000 bytes and stays without one.
  o.chunkMinSize = 200000;  // data/big.bin exactly
  auto summary = Publish(o);
  ASSERT_TRUE(summary.has_value()) << summary.error().text();
  EXPECT_EQ(summary->chunkIndexes, 1);
  manifest::Manifest m = publishedManifest("tree");
  for (const auto& e : m.Files) {
    if (e.Path != "data/big.bin") {
      EXPECT_FALSE(e.Chunks.has_value()) << e.Path;
      continue;
    }
    ASSERT_TRUE(e.Chunks.has_value());
    EXPECT_EQ(e.Chunks->URL, std::string(BaseUrl) + "/chunks/" + e.SHA256 + ".idx");
    EXPECT_EQ(e.Chunks->Blocks, std::string(BaseUrl) + "/chunks/" + e.SHA256 + ".blk");
    std::string doc = dir.read("tree/chunks/" + e.SHA256 + ".idx");
    EXPECT_EQ(sha256Hex(doc), e.Chunks->SHA256);
    EXPECT_EQ(static_cast<int64_t>(doc.size()), e.Chunks->Size);
    // The stored index is parsed back, so it has to be readable as well as match its digest.
    auto index = chunk::parseIndex(doc);
    ASSERT_TRUE(index.has_value()) << index.error().text();
    EXPECT_EQ(index->size, e.Size);
    std::string blocks = dir.read("tree/chunks/" + e.SHA256 + ".blk");
    // The last offset marks the end of the block list, so it must equal the length of the .blk
    // file. A truncated list or one with extra bytes would differ.
    EXPECT_EQ(static_cast<int64_t>(blocks.size()), chunk::blockListOffsets(*index).back());
  }

  // A minimum of 0 switches chunking off instead of matching every file. Publishing into the same
  // tree also shows that the earlier index is not carried over; the chunks folder remains, but
  // empty.
  o.chunkMinSize = 0;
  ASSERT_TRUE(Publish(o).has_value());
  for (const auto& e : publishedManifest("tree").Files) EXPECT_FALSE(e.Chunks.has_value()) << e.Path;
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("tree/chunks")));
}

TEST_F(PublishTest, DeltasAreMadeOnlyWhereSmallerAndBspatchRebuildsTheNewFile) {
  auto summary = Publish(options("out"));
  ASSERT_TRUE(summary.has_value());
  auto m = publishedManifest("out");

  const auto& big = entry(m, "data/big.bin");
  ASSERT_THAT(big.Deltas, SizeIs(1));
  const auto& delta = big.Deltas[0];
  // A delta is identified by the digest of the old content it applies to, here that of version 1.
  EXPECT_EQ(delta.From, sha256Hex(big1));
  EXPECT_LT(delta.Size, big.Size);
  // Cutting off the base address and the slash after it turns the URL into a path inside the tree.
  std::string patchRel = delta.URL.substr(BaseUrl.size() + 1);
  EXPECT_EQ(delta.Size, static_cast<int64_t>(dir.read("out/" + patchRel).size()));
  // The first eight bytes are the signature of the bsdiff patch format.
  EXPECT_EQ(dir.read("out/" + patchRel).substr(0, 8), "BSDIFF40");

  // bspatch takes the old file, the file to create and the patch, in that order. Using the
  // separate system tool checks the patch independently of the publisher's own code, so it must be
  // installed where the tests run.
  auto ran = quelta::testing::runProgram({"/usr/bin/bspatch", dir.file("v1/data/big.bin"), dir.file("rebuilt.bin"),
                                          dir.file("out/" + patchRel)});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(dir.read("rebuilt.bin") == big2);

  // Fresh random content: a patch would be larger than the file itself.
  EXPECT_THAT(entry(m, "data/rewritten.bin").Deltas, IsEmpty());
  // Identical content needs no patch, and a file that version 1 lacks has nothing to be patched
  // from.
  EXPECT_THAT(entry(m, "data/same.txt").Deltas, IsEmpty());
  EXPECT_THAT(entry(m, "maps/new_only.dat").Deltas, IsEmpty());
  // The bsdiff tool cannot read an empty old version; such a file simply has no delta.
  EXPECT_THAT(entry(m, "data/grown.bin").Deltas, IsEmpty());
  // data/big.bin is the one delta. data/rewritten.bin and data/grown.bin both end up without one,
  // yet the skip counter is 1 and not 2.
  EXPECT_EQ(summary->deltas, 1);
  EXPECT_EQ(summary->deltasSkipped, 1);
}

TEST_F(PublishTest, ArchivePartsConcatenateToTheArchiveWhichHoldsEveryBaseFile) {
  ASSERT_TRUE(Publish(options("out")).has_value());
  auto m = publishedManifest("out");
  ASSERT_TRUE(m.Archive.has_value());
  const auto& a = *m.Archive;
  std::string whole = dir.read("out/" + a.URL.substr(BaseUrl.size() + 1));
  EXPECT_EQ(a.SHA256, sha256Hex(whole));
  EXPECT_EQ(a.Size, static_cast<int64_t>(whole.size()));

  ASSERT_THAT(a.Parts, SizeIs(3));
  std::string joined;
  // The parts are joined in the order in which the manifest lists them, so a wrong order fails
  // just like a damaged part.
  for (const auto& part : a.Parts) {
    std::string data = dir.read("out/" + part.URL.substr(BaseUrl.size() + 1));
    EXPECT_EQ(part.SHA256, sha256Hex(data));
    EXPECT_EQ(part.Size, static_cast<int64_t>(data.size()));
    joined += data;
  }
  EXPECT_TRUE(joined == whole);

  auto entries = readZstdTar(whole);
  auto game = readTree(dir.file("v2"));
  // Equal counts together with the lookup of each game path below mean that the archive holds
  // exactly the base files. The files of the optional pack must therefore not be in it.
  ASSERT_EQ(entries.size(), game.size());
  for (const auto& [path, content] : game) {
    ASSERT_TRUE(entries.count(path)) << path;
    EXPECT_TRUE(entries[path].content == content) << path;
    // Times and owners are fixed at 0 so that the archive does not depend on the machine or
    // moment. TarEntry starts these fields at -1, so a value that was never read cannot pass as 0.
    EXPECT_EQ(entries[path].mtime, 0) << path;
    EXPECT_EQ(entries[path].uid, 0) << path;
    EXPECT_EQ(entries[path].gid, 0) << path;
  }
}

TEST_F(PublishTest, PublishingAgainReplacesTheWholeTree) {
  auto first = options("out", "v1");
  first.version = 1;
  // Version 1 cannot have version 1 as its predecessor, so the default entry has to go.
  first.previous.clear();
  ASSERT_TRUE(Publish(first).has_value());
  // old_only.txt exists in v1 alone, so its digest is a stored name that the second publish must
  // drop.
  std::string oldOnly = sha256Hex(dir.read("v1/old_only.txt"));
  ASSERT_TRUE(dir.exists("out/files/" + oldOnly));

  ASSERT_TRUE(Publish(options("out")).has_value());
  EXPECT_EQ(publishedManifest("out").Version, 2);
  EXPECT_FALSE(dir.exists("out/files/" + oldOnly));
  // Nothing but the tree may remain, neither a work folder nor the replaced tree.
  EXPECT_THAT(leftovers(), ElementsAre("out"));
}

TEST_F(PublishTest, PathsAManifestRefusesGiveAClearErrorAndNoOutput) {
  // The names contain a backslash, a colon and a byte that is not valid UTF-8. Creating them needs
  // a file system that accepts such names, as is usual on Linux.
  for (std::string name : std::vector<std::string>{"data/a\\b.txt", "data/c:d.txt", "bad\xff.txt"}) {
    SCOPED_TRACE(name);
    // The game lies in a directory of its own, so leftovers() sees just what the run did in the
    // output's parent. ok.txt gives the folder a valid file besides the refused one.
    TempDir game;
    game.write("ok.txt", "fine");
    game.write(name, "refused");
    auto o = options("out");
    o.game = game.path();
    auto result = Publish(o);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), ErrorIs(ErrInvalidPath));
    EXPECT_THAT(result.error().text(), ::testing::HasSubstr(quote(name)));
    EXPECT_FALSE(dir.exists("out"));
    EXPECT_THAT(leftovers(), IsEmpty());
  }
}

TEST_F(PublishTest, AFailedPublishLeavesThePreviousTreeAsItWas) {
  ASSERT_TRUE(Publish(options("out")).has_value());
  auto before = readTree(dir.file("out"));
  // The colon makes the second run fail after a good tree is in place. The options are unchanged,
  // so the new file is the only cause.
  dir.write("v2/data/x:y.bin", "refused");
  auto result = Publish(options("out"));
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ErrorIs(ErrInvalidPath));
  EXPECT_TRUE(readTree(dir.file("out")) == before);
  EXPECT_THAT(leftovers(), ElementsAre("out"));
}

TEST_F(PublishTest, GameFoldersThatCannotBePublishedAreRefused) {
  // prepare fills a fresh, empty game folder, and expected is the error that Publish must return
  // for it.
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    Error expected;
  };
  const Case cases[] = {
      {"paths differing only in letter case",
       [](const TempDir& g) {
         // Both files can exist side by side only on a case-sensitive file system.
         g.write("Data/x.bin", "1");
         g.write("data/X.bin", "2");
       },
       ErrPathClash},
      {"a pack file that is also a base file",
       [&](const TempDir& g) { g.write("RESHADE.INI", "base copy"); },
       ErrPathClash},
      {"a symbolic link",
       [](const TempDir& g) {
         g.write("real.txt", "1");
         // The target is relative to the link's own folder, so the link leads to a real file
         // inside the game. It is refused for being a link, not for being broken.
         std::filesystem::create_symlink("real.txt", g.file("link.txt"));
       },
       ErrUnsupportedFile},
      {"an empty folder", [](const TempDir&) {}, ErrBadOption},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    c.prepare(game);
    auto o = options("out");
    o.game = game.path();
    auto result = Publish(o);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), ErrorIs(c.expected));
    EXPECT_FALSE(dir.exists("out"));
  }
}

TEST_F(PublishTest, BadOptionsAreRefusedBeforeAnythingIsWritten) {
  // change spoils one value of options that are otherwise valid. The cases that use packs[0] and
  // previous[0] rely on options() filling both lists.
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
  };
  const Case cases[] = {
      {"version 0", [](Options& o) { o.version = 0; }},
      {"ftp base URL", [](Options& o) { o.baseUrl = "ftp://127.0.0.1/launcher"; }},
      {"relative base URL", [](Options& o) { o.baseUrl = "launcher/files"; }},
      {"negative parts", [](Options& o) { o.parts = -1; }},
      {"zstd level 23", [](Options& o) { o.zstdLevel = 23; }},
      {"negative memory budget", [](Options& o) { o.memoryBudget = -1; }},
      {"pack id with a capital", [](Options& o) { o.packs[0].id = "ReShade"; }},
      {"previous version not older", [](Options& o) { o.previous[0].version = 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options("out");
    c.change(o);
    auto result = Publish(o);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), ErrorIs(ErrBadOption));
    // The list must be completely empty: the checks come before any output or work folder is
    // created.
    EXPECT_THAT(leftovers(), IsEmpty());
  }
}

TEST_F(PublishTest, AFolderThatIsNotAPublishedTreeIsNotReplaced) {
  // Publishing replaces the whole output folder, so a folder with unrelated files has to be
  // refused or its content would be lost.
  dir.write("out/notes.txt", "mine");
  auto result = Publish(options("out"));
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ErrorIs(ErrNotATree));
  EXPECT_EQ(dir.read("out/notes.txt"), "mine");
}

TEST_F(PublishTest, ACancelledRunLeavesNothingBehind) {
  auto o = options("out");
  auto [ctx, cancel] = withCancel(background());
  // The context is already cancelled when Publish starts, so the run has to notice that without
  // any outside event.
  cancel();
  o.ctx = ctx;
  auto result = Publish(o);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ErrorIs(ErrCanceled));
  EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(PublishTest, ExecuteBitsOfTheSourceFilesAreRecorded) {
  dir.write("v2/bin/game.x86_64", "#!/bin/sh\n");
  std::filesystem::permissions(dir.file("v2/bin/game.x86_64"), std::filesystem::perms(0755));
  // The source mode is 0600, but the manifest is expected to say 0644. What counts is whether a
  // file is executable, not the exact permissions it has on the publishing machine.
  std::filesystem::permissions(dir.file("v2/data/same.txt"), std::filesystem::perms(0600));
  ASSERT_TRUE(Publish(options("out")).has_value());
  auto m = publishedManifest("out");
  EXPECT_EQ(entry(m, "bin/game.x86_64").Mode, "0755");
  EXPECT_EQ(entry(m, "data/same.txt").Mode, "0644");
  // The raw text is searched as well, to pin the spelling in the JSON: the mode is a string with
  // its leading zero, not a number.
  EXPECT_NE(dir.read("out/manifest.json").find("\"mode\": \"0755\""), std::string::npos);
}

class PublishCommandTest : public PublishTest {
 protected:
  // The arguments come without the program name, which is put in front here.
  quelta::testing::Ran publish(std::vector<std::string> args) const {
    args.insert(args.begin(), quelta::testing::builtProgram("lumo-publish"));
    return quelta::testing::runProgram(args);
  }
};

// The base address is passed with a trailing slash, while the URL checked at the end has a single
// slash before "files", so the program must not double it. Folders are given as folder@version for
// --previous and id=folder for --pack.
TEST_F(PublishCommandTest, FlagsReachTheManifest) {
  auto ran = publish({"--out", dir.file("out"), "--base-url", BaseUrl + "/", "--version", "2", "--game", dir.file("v2"),
                      "--previous", dir.file("v1") + "@1", "--pack", "reshade=" + dir.file("pack"), "--pack-name",
                      "reshade=ReShade", "--parts", "2", "--zstd-level", "3", "--wine-dll-overrides", "d3d9=n,b"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_THAT(ran.out, ::testing::HasSubstr("published version 2"));
  auto m = publishedManifest("out");
  EXPECT_EQ(m.Version, 2);
  ASSERT_TRUE(m.Archive.has_value());
  EXPECT_THAT(m.Archive->Parts, SizeIs(2));
  ASSERT_THAT(m.Optional, SizeIs(1));
  EXPECT_EQ(m.Optional[0].Name, "ReShade");
  EXPECT_EQ(m.Wine->DLLOverrides, "d3d9=n,b");
  EXPECT_THAT(entry(m, "data/big.bin").Deltas, SizeIs(1));
  EXPECT_EQ(entry(m, "data/same.txt").URL, BaseUrl + "/files/" + sha256Hex("unchanged\n"));
}

TEST_F(PublishCommandTest, ARefusedPathExitsWithItsNameAndLeavesNoOutput) {
  dir.write("v2/data/a\\b.txt", "refused");
  auto ran = publish({"--out", dir.file("out"), "--base-url", BaseUrl, "--version", "2", "--game", dir.file("v2")});
  // Status 1 stands for a publish that was refused while running; wrong usage gives 2, as the
  // tests below expect.
  EXPECT_EQ(ran.status, 1);
  EXPECT_THAT(ran.err, ::testing::StartsWith("lumo-publish: "));
  EXPECT_THAT(ran.err, ::testing::HasSubstr(quote("data/a\\b.txt")));
  EXPECT_FALSE(dir.exists("out"));
  EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(PublishCommandTest, AGameFolderWithoutTheClientIsPublishedWithAWarning) {
  // Both keys are passed because an unsigned tree brings a warning of its own, and the first run
  // must leave the error output empty.
  std::vector<std::string> base = {"--out", dir.file("out"), "--base-url", BaseUrl, "--version", "2",
                                   "--game", dir.file("v2"), "--quiet",
                                   "--release-key", quelta::testing::developmentKeysDir() + "/release.key",
                                   "--timestamp-key", quelta::testing::developmentKeysDir() + "/timestamp.key"};
  auto plain = publish(base);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "") << "the folder has Client.exe";

  // The same command now asks for a client that the folder lacks. The status stays 0 and the tree
  // is written, so the missing client is a warning and not an error.
  base.insert(base.end(), {"--client", "bin/game.x86_64"});
  auto ran = publish(base);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_THAT(ran.err, ::testing::HasSubstr("lumo-publish: warning: the game folder " + dir.file("v2") +
                                            " has no bin/game.x86_64"));
  EXPECT_TRUE(dir.exists("out/manifest.json"));
}

TEST_F(PublishCommandTest, AMissingPreviousFolderOrAnOutputInsideTheGameIsRefusedBeforeAnythingIsWritten) {
  const std::string game = dir.file("v2");
  // The path link-to-v2/tree does not lie below v2 by its text, so the check has to resolve links
  // to refuse it. The link also stays in the directory, which is why leftovers() is expected to
  // name it.
  std::filesystem::create_directory_symlink(game, dir.file("link-to-v2"));
  const auto before = readTree(game);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {"a previous folder that does not exist", {"--out", dir.file("out"), "--previous", dir.file("v0") + "@1"},
       "previous folder " + dir.file("v0") + ": no such folder"},
      {"an output inside the game folder", {"--out", game + "/tree"}, "inside the game folder"},
      {"the game folder itself", {"--out", game + "/"}, "inside the game folder"},
      {"an output reached through a link into the game folder", {"--out", dir.file("link-to-v2/tree")},
       "inside the game folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments of a case are added to these common ones, which lack the output on purpose
    // because each case brings its own.
    std::vector<std::string> args = {"--base-url", BaseUrl, "--version", "2", "--game", game};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto ran = publish(args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_THAT(ran.err, ::testing::StartsWith("lumo-publish: "));
    EXPECT_THAT(ran.err, ::testing::HasSubstr(c.says));
    EXPECT_FALSE(dir.exists("out"));
    EXPECT_TRUE(readTree(game) == before) << "the game folder changed";
    EXPECT_THAT(leftovers(), ElementsAre("link-to-v2"));
  }
}

TEST_F(PublishCommandTest, UsageErrorsExitWithTwo) {
  // The first call lacks --out, and the second gives a pack without the "=folder" part.
  EXPECT_EQ(publish({"--base-url", BaseUrl, "--version", "2", "--game", dir.file("v2")}).status, 2);
  EXPECT_EQ(publish({"--out", dir.file("out"), "--base-url", BaseUrl, "--version", "2", "--game", dir.file("v2"),
                     "--pack", "reshade"})
                .status,
            2);
  EXPECT_FALSE(dir.exists("out"));
}

}  // namespace
}  // namespace quelta::publish
