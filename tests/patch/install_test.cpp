#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/context.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "patch_fixture.hpp"
#include "support/ports.hpp"

namespace quelta::patch::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class InstallWholeTest : public PatchTest {};

// The digest is that of the 5000-byte content in every case, and the size is compared first. For
// the far too long body the message says 5001, not the 1053576 bytes on offer, which shows that
// reading stops one byte past the stated size. That limit is size + 1, which INT64_MAX would
// overflow if it were computed carelessly.
TEST_F(InstallWholeTest, VerifiesSizeAndDigestBeforeReplacingTheFile) {
  std::string content = randomBytes(5000, 1);
  std::string digest = sha256Hex(content);
  struct Case {
    std::string name;
    std::string body;
    int64_t size;
    std::string wantText;
  } cases[] = {
      {"one byte short", content.substr(0, 4999), 5000, "size mismatch: got 4999, want 5000"},
      {"one byte long", content + "x", 5000, "size mismatch: got 5001, want 5000"},
      {"far too long, read no further than one byte past the size", content + std::string(1 << 20, 'x'), 5000,
       "size mismatch: got 5001, want 5000"},
      {"other content", randomBytes(5000, 2), 5000,
       "hash mismatch: got " + sha256Hex(randomBytes(5000, 2)) + ", want " + digest},
      {"no size stated, other content", content + "x", 0,
       "hash mismatch: got " + sha256Hex(content + "x") + ", want " + digest},
      {"a stated size of 2^63 - 1 does not overflow the limit", content, INT64_MAX,
       fmt::format("size mismatch: got 5000, want {}", INT64_MAX)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so the check below proves that this very failure left the file
    // alone.
    game.write("data/a.bin", "old content");
    server.serveBytes("/files/data/a.bin", c.body);
    Entry e{"data/a.bin", digest, c.size, server.url("/files/data/a.bin"), {}};

    EXPECT_THAT(installWhole(background(), fetch, game.file("data/a.bin"), e),
                ErrorText(c.wantText));

    EXPECT_EQ(game.read("data/a.bin"), "old content");
    EXPECT_THAT(leftovers(), IsEmpty());
  }
}

// Unlike a size or digest mismatch, which removes the download, a broken connection keeps the
// 50000 bytes that arrived, under a name made from the wanted digest.
TEST_F(InstallWholeTest, ConnectionCutMidBodyLeavesTheOldFileAndKeepsWhatArrived) {
  std::string content = randomBytes(200000, 3);
  game.write("a.bin", "old content");
  server.serveTruncated("/files/a.bin", content, 50000);
  Entry e{"a.bin", sha256Hex(content), 200000, server.url("/files/a.bin"), {}};

  // An Error is true when it holds a failure. The text is left open here, since only the files
  // matter.
  EXPECT_TRUE(installWhole(background(), fetch, game.file("a.bin"), e));

  EXPECT_EQ(game.read("a.bin"), "old content");
  EXPECT_THAT(leftovers(), ElementsAre(partialName(content)));
  EXPECT_EQ(game.read(partialName(content)), content.substr(0, 50000));
}

TEST_F(InstallWholeTest, AcceptsAnyLengthWithoutStatedSizeAndDigestInAnyCase) {
  std::string content = randomBytes(3000, 4);
  server.serveBytes("/files/a.bin", content);
  // Zero and negative sizes both mean that no size is stated, so only the digest decides.
  for (int64_t size : {0, -1}) {
    Entry e{"a.bin", toUpper(sha256Hex(content)), size, server.url("/files/a.bin"), {}};
    EXPECT_THAT(installWhole(background(), fetch, game.file("a.bin"), e), Succeeded());
    EXPECT_EQ(sha256Hex(game.read("a.bin")), sha256Hex(content));
  }
}

TEST_F(InstallWholeTest, LargeFileStreamsThroughTheHashingPipeline) {
  // PipelinedFrom is the size from which the copy is pipelined, so a body above it is needed to
  // reach that code.
  std::string content = randomBytes(PipelinedFrom + 12345, 5);
  server.serveChunked("/files/big.bin", content, 100000);
  Entry e{"big.bin",
          sha256Hex(content),
          static_cast<int64_t>(content.size()),
          server.url("/files/big.bin"),
          {}};

  EXPECT_THAT(installWhole(background(), fetch, game.file("big.bin"), e), Succeeded());
  EXPECT_EQ(sha256Hex(game.read("big.bin")), sha256Hex(content));

  // The same body now fails its digest, which shows that the pipelined way verifies what it hashed
  // too.
  e.SHA256 = sha256Hex("something else");
  EXPECT_THAT(installWhole(background(), fetch, game.file("big.bin"), e),
              ErrorHas("hash mismatch: got "));
}

TEST_F(InstallWholeTest, LargeFileCutMidBodyLeavesNothingBehind) {
  std::string content = randomBytes(PipelinedFrom + 4 * StreamBufferSize, 6);
  game.write("big.bin", "old content");
  // Cut at half of PipelinedFrom although the entry states more than that, so the connection
  // breaks in the middle of a large download.
  server.serveTruncated("/files/big.bin", content, PipelinedFrom / 2);
  Entry e{"big.bin",
          sha256Hex(content),
          static_cast<int64_t>(content.size()),
          server.url("/files/big.bin"),
          {}};

  EXPECT_TRUE(installWhole(background(), fetch, game.file("big.bin"), e));

  EXPECT_EQ(game.read("big.bin"), "old content");
  // The partial download is the one file that may remain. Its name is checked before the next line
  // reads it.
  ASSERT_THAT(leftovers(), ElementsAre(partialName(content)));
  std::string kept = game.read(partialName(content));
  // The kept length is not fixed, only that the bytes are an unbroken start of the content, which
  // is what a later run needs to continue. A longer file would fail too, as substr stops at the
  // end of content.
  EXPECT_EQ(kept, content.substr(0, kept.size()));
}

// A whole file whose first answer is cut at 60%; later answers honour Range (or not).
class ResumeTest : public PatchTest {
 protected:
  std::string content = randomBytes(300000, 21);
  // 180000 of the 300000 bytes. It is computed from content, so it must stay declared after it.
  size_t cutAt = content.size() * 6 / 10;

  Entry serveCutOnce(HeaderList headers, bool honourRanges) {
    // Each call makes a new counter, so every table case starts with a cut answer again. It is
    // shared because the handler outlives this function.
    auto served = std::make_shared<std::atomic<int>>(0);
    server.route("/files/a.bin", [this, served, headers, honourRanges](const ServerRequest&, ServerResponse& resp) {
      resp.headers = headers;
      resp.honourRanges = honourRanges;
      // The counter reads 0 at the first request, which falls through to the cut answer; all later
      // requests get the complete body.
      if ((*served)++ > 0) {
        resp.body = content;
        return;
      }
      // Announces the full length but ends the stream at cutAt, so the client can tell that the
      // body is incomplete.
      resp.length = content.size();
      resp.stream = [this](BodyWriter& w) {
        w.write(std::string_view(content).substr(0, cutAt));
        return false;
      };
    });
    return Entry{"a.bin", sha256Hex(content), static_cast<int64_t>(content.size()), server.url("/files/a.bin"), {}};
  }
};

// When the first answer carries both validators, the ETag is the one sent back in If-Range. In the
// last case the server replies to the range request with the whole body, and the digest check
// proves that it was not appended to the 180000 bytes already there.
TEST_F(ResumeTest, SecondAttemptAsksForTheRestWithTheFirstAnswersValidator) {
  struct Case {
    std::string name;
    HeaderList headers;
    bool honourRanges;
    std::string wantIfRange;
  } cases[] = {
      {"etag", {{"ETag", "\"v1\""}, {"Last-Modified", "Mon, 21 Dec 2026 10:00:00 GMT"}}, true, "\"v1\""},
      {"last-modified only", {{"Last-Modified", "Mon, 21 Dec 2026 10:00:00 GMT"}}, true,
       "Mon, 21 Dec 2026 10:00:00 GMT"},
      {"server ignores Range: starts over", {{"ETag", "\"v1\""}}, false, "\"v1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game.write("a.bin", "old content");
    server.clearRequests();
    Entry e = serveCutOnce(c.headers, c.honourRanges);

    EXPECT_THAT(Apply(background(), {e}, game.path(), options()), Succeeded());

    EXPECT_EQ(sha256Hex(game.read("a.bin")), sha256Hex(content));
    EXPECT_THAT(leftovers(), IsEmpty());
    auto requests = server.requestsTo("/files/a.bin");
    // One cut attempt and one retry. The lines below index both requests, so any other count ends
    // the test.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].hasHeader("Range"));
    // The range starts at the first missing byte, here bytes=180000-, with no end given.
    EXPECT_EQ(requests[1].header("Range"), fmt::format("bytes={}-", cutAt));
    EXPECT_EQ(requests[1].header("If-Range"), c.wantIfRange);
  }
}

// The number of requests tells the cases apart. A good start needs one request for the rest, and a
// complete partial file needs none. Wrong bytes cost two: the remaining 120000 are fetched, the
// digest fails, the partial file is removed and the next attempt loads everything. A partial file
// longer than the stated size is seen before the request, so one is enough.
TEST_F(ResumeTest, PartialFileOfAnEarlierRunIsContinuedOrStartedOverWhenWrong) {
  struct Case {
    std::string name;
    std::string partial;
    size_t wantRequests;
  } cases[] = {
      {"the first 60%", content.substr(0, cutAt), 1},
      {"complete but never renamed", content, 0},
      {"wrong bytes: removed, the next attempt starts over", randomBytes(cutAt, 22), 2},
      {"longer than the file: emptied", content + "xyz", 1},
  };
  server.serveBytes("/files/a.bin", content);
  Entry e{"a.bin", sha256Hex(content), static_cast<int64_t>(content.size()), server.url("/files/a.bin"), {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    // Without this the file installed by the previous case would still be there and could hide a
    // failure.
    std::filesystem::remove(game.file("a.bin"));
    game.write(partialName(content), c.partial);

    EXPECT_THAT(Apply(background(), {e}, game.path(), options()), Succeeded());

    EXPECT_EQ(sha256Hex(game.read("a.bin")), sha256Hex(content));
    EXPECT_THAT(leftovers(), IsEmpty());
    EXPECT_EQ(wholeRequests(e), c.wantRequests);
  }
}

TEST_F(ResumeTest, AnswerForAnotherRangeThanTheRestDropsThePartialFileAndFetchesTheWholeFile) {
  const std::string asked = fmt::format("bytes={}-", cutAt);
  const std::string last = std::to_string(content.size() - 1);
  struct Case {
    std::string name;
    std::string contentRange;  // of the 206 answer to the Range request
    std::vector<std::string> wantRanges;
    bool partialToPlainRequests = false;  // the whole file also comes as 206 "bytes 0-..."
  } cases[] = {
      {"the start ignored", "bytes 0-" + last + "/300000", {asked, ""}},
      {"the start ignored, and 206 for all of it without Range too", "bytes 0-" + last + "/300000", {asked, ""},
       true},
      {"not up to the end", fmt::format("bytes {}-200000/300000", cutAt), {asked, ""}},
      {"another length", fmt::format("bytes {}-{}/400000", cutAt, last), {asked, ""}},
      {"a signed start", fmt::format("bytes +{}-{}/300000", cutAt, last), {asked, ""}},
      {"no length", fmt::format("bytes {}-{}", cutAt, last), {asked, ""}},
      {"none at all", "", {asked, ""}},
      {"the rest, length not told", fmt::format("bytes {}-{}/*", cutAt, last), {asked}},
  };
  Entry e{"a.bin", sha256Hex(content), static_cast<int64_t>(content.size()), server.url("/files/a.bin"), {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/files/a.bin", [this, c](const ServerRequest& req, ServerResponse& resp) {
      resp.honourRanges = false;
      resp.body = content;
      if (req.hasHeader("Range")) {
        resp.status = 206;
        resp.body = content.substr(cutAt);
        if (!c.contentRange.empty()) resp.setHeader("Content-Range", c.contentRange);
      } else if (c.partialToPlainRequests) {
        resp.status = 206;
        resp.setHeader("Content-Range", "bytes 0-" + std::to_string(content.size() - 1) + "/300000");
      }
    });
    server.clearRequests();
    std::filesystem::remove(game.file("a.bin"));
    game.write(partialName(content), content.substr(0, cutAt));
    std::vector<std::string> notes;
    Fetcher noting = fetch;
    noting.note = [&](const std::string& line) { notes.push_back(line); };

    EXPECT_THAT(installWhole(background(), noting, game.file("a.bin"), e), Succeeded());

    EXPECT_EQ(sha256Hex(game.read("a.bin")), sha256Hex(content));
    EXPECT_THAT(leftovers(), IsEmpty());
    EXPECT_EQ(server.rangesAsked("/files/a.bin"), c.wantRanges);
    if (c.wantRanges.size() > 1) {
      EXPECT_THAT(notes, ElementsAre(fmt::format("patch a.bin: asked for the bytes from {} on, got 206 with "
                                                 "Content-Range {}; downloading the whole file",
                                                 cutAt, quote(c.contentRange))));
    }
  }
}

TEST_F(InstallWholeTest, PartialFileThatIsNotAFileOfItsOwnIsLeftAloneAndATemporaryFileTakesItsPlace) {
  namespace fs = std::filesystem;
  std::string content = randomBytes(5000, 31);
  Entry e = serveFile("a.bin", content);
  TempDir elsewhere;
  std::string outside = elsewhere.write("outside.bin", "not the launcher's");
  std::string partial = game.file(partialName(content));
  struct Case {
    std::string name;
    std::function<void()> plant;
  } cases[] = {
      {"a link to a file outside the game folder", [&] { fs::create_symlink(outside, partial); }},
      {"a link to nowhere", [&] { fs::create_symlink(elsewhere.file("missing"), partial); }},
      {"a second name of a file outside the game folder", [&] { fs::create_hard_link(outside, partial); }},
      {"a folder", [&] { fs::create_directory(partial); }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(partial.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(game.file("a.bin"));
    c.plant();

    EXPECT_THAT(installWhole(background(), fetch, game.file("a.bin"), e), Succeeded());

    EXPECT_EQ(game.read("a.bin"), content);
    EXPECT_EQ(elsewhere.read("outside.bin"), "not the launcher's");
    EXPECT_FALSE(fs::exists(elsewhere.file("missing")));
    EXPECT_THAT(leftovers(), ElementsAre(partialName(content)));
    fs::remove(partial);
  }
}

TEST_F(InstallWholeTest, FailedDownloadThatReceivedNothingLeavesNoPartialFile) {
  std::string content = randomBytes(5000, 32);
  auto unused = unusedLoopbackPort();
  ASSERT_TRUE(unused.has_value()) << unused.error().text();
  server.serveStatus("/files/busy.bin", 503);
  server.serveTruncated("/files/cut.bin", content, 0);
  struct Case {
    std::string name;
    std::string url;
  } cases[] = {
      {"connection refused", fmt::format("http://127.0.0.1:{}/a.bin", *unused)},
      {"an error status", server.url("/files/busy.bin")},
      {"cut before the first byte", server.url("/files/cut.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e{"a.bin", sha256Hex(content), 5000, c.url, {}};

    EXPECT_TRUE(installWhole(background(), fetch, game.file("a.bin"), e));

    EXPECT_THAT(leftovers(), IsEmpty());
  }
}

// partialPath puts the file beside its target, and partialDigest reads the digest back from such a
// name. The refused names have too short a digest, another suffix, no prefix at all, or 64
// characters that are not hexadecimal.
TEST(PartialNameTest, NamesTheDigestInLowerCase) {
  std::string digest = sha256Hex("x");
  std::string upper = toUpper(digest);
  EXPECT_EQ(partialPath("/g/data/a.bin", upper), "/g/data/.patch-" + digest + ".partial");
  EXPECT_EQ(partialDigest(".patch-" + digest + ".partial"), digest);
  for (const std::string& name : std::vector<std::string>{".patch-abc.partial", ".patch-" + digest + ".tmp", "a.bin",
                                                           ".patch-" + std::string(64, 'g') + ".partial"}) {
    EXPECT_EQ(partialDigest(name), "") << name;
  }
}

TEST(CopyHashingTest, WriteFailureEndsTheCopyWithItsError) {
  // More than six buffers, so plenty of input is left when the first write fails and the pipelined
  // copy has to stop early instead of draining the source.
  std::string content = randomBytes(6 * StreamBufferSize + 5, 8);
  for (bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined);
    // On Linux /dev/full opens normally, but every write to it fails with ENOSPC.
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    files::FdWriter full(fd, "/dev/full");
    StringReader src(content);
    Sha256 hash;
    auto copied = copyHashing(full, src, hash, pipelined);
    ::close(fd);
    ASSERT_FALSE(copied);
    EXPECT_THAT(copied.error(), ErrorHas("write /dev/full: "));
  }
}

TEST(CopyHashingTest, CopiesAndHashesEveryByteInOrder) {
  // Covers an empty source, a single byte, exactly one buffer, and many buffers followed by a
  // short rest, each for the serial and the pipelined copy.
  for (size_t size : {size_t{0}, size_t{1}, StreamBufferSize, 9 * StreamBufferSize + 7}) {
    std::string content = randomBytes(size, 9);
    for (bool pipelined : {false, true}) {
      SCOPED_TRACE(::testing::Message() << size << (pipelined ? " pipelined" : " serial"));
      StringReader src(content);
      StringWriter dst;
      Sha256 hash;
      auto copied = copyHashing(dst, src, hash, pipelined);
      ASSERT_TRUE(copied);
      EXPECT_EQ(*copied, static_cast<int64_t>(size));
      EXPECT_EQ(hash.hexDigest(), sha256Hex(content));
      EXPECT_EQ(sha256Hex(dst.str()), sha256Hex(content));
    }
  }
}

// A file on disk in an old version, the new version, and a real bsdiff patch between them.
class DeltaTest : public PatchTest {
 protected:
  // The three members are initialised in this order and each needs the ones before it, so they
  // must not be rearranged.
  std::string oldData = randomBytes(100000, 10);
  std::string newData = edited(oldData);
  std::string patchData = bsdiff(oldData, newData);

  // Gives the patch every kind of change to carry: a longer replacement, a removal, an insertion
  // and scattered single bytes. The length goes from 100000 to 100030, then 97030, then 102030.
  static std::string edited(std::string s) {
    s.replace(1000, 50, std::string(80, 'n'));
    s.erase(40000, 3000);
    s.insert(70000, randomBytes(5000, 11));
    for (size_t i = 5000; i < s.size(); i += 997) s[i] = static_cast<char>(s[i] ^ 0x5a);
    return s;
  }

  void SetUp() override { game.write("data/f.bin", oldData); }

  // The entry of the new version with one delta per (From, patch body) pair.
  Entry entryWith(const std::vector<std::pair<std::string, std::string>>& deltas) {
    // The whole file is served as well, so Apply has something to fall back on when a delta fails.
    Entry e = serveFile("data/f.bin", newData);
    for (size_t i = 0; i < deltas.size(); ++i) {
      std::string path = "/deltas/" + std::to_string(i) + ".patch";
      server.serveBytes(path, deltas[i].second);
      e.Deltas.push_back(
          {deltas[i].first, server.url(path), static_cast<int64_t>(deltas[i].second.size())});
    }
    return e;
  }

  size_t patchRequests(size_t i) const {
    return server.requestCount("/deltas/" + std::to_string(i) + ".patch");
  }
};

TEST_F(DeltaTest, RealPatchRebuildsTheFileWithoutWholeDownload) {
  for (bool upper : {false, true}) {
    SCOPED_TRACE(upper ? "From in upper case" : "From in lower case");
    // The previous pass left the new version on disk, and the delta only applies to the old one.
    game.write("data/f.bin", oldData);
    server.clearRequests();
    std::string from = upper ? toUpper(sha256Hex(oldData)) : sha256Hex(oldData);
    Entry e = entryWith({{from, patchData}});

    EXPECT_THAT(Apply(background(), {e}, game.path(), options()), Succeeded());

    EXPECT_EQ(sha256Hex(game.read("data/f.bin")), sha256Hex(newData));
    EXPECT_EQ(patchRequests(0), 1u);
    EXPECT_EQ(wholeRequests(e), 0u);
    EXPECT_THAT(leftovers(), IsEmpty());
  }
}

// Deltas are chosen by comparing From with the digest of the file on disk. The first entry does
// not match, so its useless body is never even requested.
TEST_F(DeltaTest, FirstDeltaMatchingTheFileIsUsed) {
  Entry e =
      entryWith({{sha256Hex("another version"), "not a patch"}, {sha256Hex(oldData), patchData}});

  EXPECT_THAT(installViaDelta(background(), fetch, game.file("data/f.bin"), e), Succeeded());

  EXPECT_EQ(sha256Hex(game.read("data/f.bin")), sha256Hex(newData));
  EXPECT_EQ(patchRequests(0), 0u);
}

// Only the first delta that matches is tried. When it turns out broken, the whole file is fetched
// rather than the second patch, although that one would work.
TEST_F(DeltaTest, LaterDeltaWithTheSameFromIsNeverTried) {
  Entry e = entryWith({{sha256Hex(oldData), "not a patch"}, {sha256Hex(oldData), patchData}});

  EXPECT_THAT(Apply(background(), {e}, game.path(), options()), Succeeded());

  EXPECT_EQ(sha256Hex(game.read("data/f.bin")), sha256Hex(newData));
  EXPECT_EQ(patchRequests(0), 1u);
  EXPECT_EQ(patchRequests(1), 0u);
  EXPECT_EQ(wholeRequests(e), 1u);
}

TEST_F(DeltaTest, UnusablePatchFallsBackToTheWholeFile) {
  std::string flipped = patchData;
  flipped[patchData.size() / 2] = static_cast<char>(flipped[patchData.size() / 2] ^ 0x10);
  std::string wrongLength = patchData;
  // A BSDIFF40 header holds the magic and three 8-byte numbers; the new length is the last of
  // them, at offset 24. Here it says 102031 instead of 102030.
  wrongLength.replace(24, 8, offt(static_cast<int64_t>(newData.size()) + 1));
  int64_t n = static_cast<int64_t>(newData.size());
  std::string otherNew = newData;
  // One changed bit gives a patch that is valid and yields the right length, so only the digest
  // can reject the result.
  otherNew[500] = static_cast<char>(otherNew[500] ^ 1);
  // The crafted patches are built from control triples: bytes to take with the diff, bytes to take
  // from extra, and how far to move in the old file. In the seek case the two triples produce 10
  // and n - 10 bytes, exactly n, so the lengths are in order and only the position in the old file
  // is out of range.
  struct Case {
    std::string name;
    std::string patch;
  } cases[] = {
      {"truncated", patchData.substr(0, patchData.size() / 2)},
      {"bit flipped", flipped},
      {"header only", patchData.substr(0, 32)},
      {"no magic", "BSDIFF39" + patchData.substr(8)},
      {"declares another length", wrongLength},
      {"rebuilds other content of the same length", bsdiff(oldData, otherNew)},
      {"copies past the new length",
       craftPatch(offt(n + 1000000) + offt(0) + offt(0), std::string(64, '\0'), "", n)},
      {"extra past the new length",
       craftPatch(offt(0) + offt(n + 1000000) + offt(0), "", std::string(64, 'e'), n)},
      {"negative lengths", craftPatch(offt(-5) + offt(-5) + offt(-1000), "", "", n)},
      {"seeks before the old start",
       craftPatch(offt(10) + offt(0) + offt(-1000000) + offt(n - 10) + offt(0) + offt(0),
                  std::string(static_cast<size_t>(n), '\0'), "", n)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game.write("data/f.bin", oldData);
    server.clearRequests();
    Entry e = entryWith({{sha256Hex(oldData), c.patch}});

    Error why = installViaDelta(background(), fetch, game.file("data/f.bin"), e);
    EXPECT_TRUE(why);
    // ErrNoDelta stands for having no delta to try; here one was tried and failed, and the caller
    // must be able to tell the difference.
    EXPECT_THAT(why, Not(ErrorIs(ErrNoDelta)));
    EXPECT_EQ(sha256Hex(game.read("data/f.bin")), sha256Hex(oldData));

    std::vector<std::string> notes;
    std::mutex notesMu;
    Options o = options();
    o.Note = [&](const std::string& line) {
      std::lock_guard lock(notesMu);
      notes.push_back(line);
    };
    // The same entry through Apply: the failed patch costs one whole download and one note. The
    // note ends with the text of the direct call above, so both runs must fail in the same way.
    EXPECT_THAT(Apply(background(), {e}, game.path(), o), Succeeded());
    EXPECT_EQ(sha256Hex(game.read("data/f.bin")), sha256Hex(newData));
    EXPECT_EQ(wholeRequests(e), 1u);
    EXPECT_THAT(leftovers(), IsEmpty());
    EXPECT_THAT(notes, ElementsAre("patch data/f.bin: delta failed, downloading the whole file: " + why.text()));
  }
}

TEST_F(DeltaTest, PatchBodyBeyondItsSizePlusOneMebibyteIsRefused) {
  Entry e = entryWith({{sha256Hex(oldData), patchData + std::string((1 << 20) + 10, 'j')}});
  // Puts the stated size back to that of the real patch, since entryWith took the length of the
  // padded body.
  e.Deltas[0].Size = static_cast<int64_t>(patchData.size());

  // The read stops at the stated size plus 1 MiB, so the message counts that much and not the ten
  // bytes beyond it.
  EXPECT_THAT(download(background(), fetch, e.Deltas[0].URL, e.Deltas[0].Size).error(),
              ErrorText("delta size mismatch: got " + std::to_string(patchData.size() + (1 << 20)) +
                        ", want " + std::to_string(patchData.size())));
  EXPECT_THAT(Apply(background(), {e}, game.path(), options()), Succeeded());
  EXPECT_EQ(sha256Hex(game.read("data/f.bin")), sha256Hex(newData));
  EXPECT_EQ(wholeRequests(e), 1u);
}

TEST_F(DeltaTest, PatchIsNotUsedWithoutStatedOrMatchingFileSize) {
  Entry e = entryWith({{sha256Hex(oldData), patchData}});
  // Without a stated size, or with one that is a byte off from what the patch produces, a patch
  // that is otherwise good must be refused and the old file kept.
  for (int64_t size : {int64_t{-1}, int64_t{0}, e.Size + 1}) {
    SCOPED_TRACE(size);
    Entry sized = e;
    sized.Size = size;
    EXPECT_TRUE(installViaDelta(background(), fetch, game.file("data/f.bin"), sized));
    EXPECT_EQ(sha256Hex(game.read("data/f.bin")), sha256Hex(oldData));
  }
}

TEST_F(DeltaTest, MissingFileIsDownloadedWholeWithoutFetchingThePatch) {
  std::filesystem::remove(game.file("data/f.bin"));
  Entry e = entryWith({{sha256Hex(oldData), patchData}});
  EXPECT_THAT(installViaDelta(background(), fetch, game.file("data/f.bin"), e), ErrorIs(ErrNoDelta));

  EXPECT_THAT(Apply(background(), {e}, game.path(), options()), Succeeded());

  EXPECT_EQ(sha256Hex(game.read("data/f.bin")), sha256Hex(newData));
  // Counts both calls above: with no old file there is nothing to patch, so neither asks for the
  // patch.
  EXPECT_EQ(patchRequests(0), 0u);
}

TEST_F(DeltaTest, FileTooLargeToHoldInMemoryIsDownloadedWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators end the process instead of failing an allocation";
#endif
  // Mode 1 makes Linux grant any allocation, so the one this test needs to fail would succeed. An
  // unreadable setting counts as not being mode 1.
  if (files::readFile("/proc/sys/vm/overcommit_memory").value_or("") == "1\n") {
    GTEST_SKIP() << "memory overcommit would let the old file be read";
  }
  // A sparse file of 1 TiB: holding it whole cannot succeed.
  if (::truncate(game.file("data/f.bin").c_str(), off_t{1} << 40) != 0) {
    GTEST_SKIP() << "the file system holds no sparse file of 1 TiB";
  }
  Entry e = entryWith({{sha256Hex(oldData), patchData}});

  // The digest of the huge file no longer matches From, yet the error is about memory: the file is
  // read before any delta is compared.
  EXPECT_THAT(installViaDelta(background(), fetch, game.file("data/f.bin"), e),
              ErrorText("the file and its patch do not fit in memory"));
  EXPECT_THAT(Apply(background(), {e}, game.path(), options()), Succeeded());

  EXPECT_EQ(sha256Hex(game.read("data/f.bin")), sha256Hex(newData));
  EXPECT_EQ(wholeRequests(e), 1u);
}

}  // namespace
}  // namespace quelta::patch::testing
