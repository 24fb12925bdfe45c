/*
 * Installs files from chunks and measures what each install costs by the Range headers the
 * fixture's server received. A typical test puts an old, damaged or partial copy in the game
 * directory, serves the wanted content with a chunk index and sometimes a block list, then
 * installs and compares the result byte for byte. Others replace a route after serving, to make
 * the server or the index misbehave. An unusable index must lead to a whole download, while a
 * broken transfer must not.
 */
#include <mutex>
#include <thread>
#include <vector>

#include "chunk/chunk.hpp"
#include "core/files.hpp"
#include "patch/chunked.hpp"
#include "patch_fixture.hpp"
#include "support/scattered_edits.hpp"

namespace quelta::patch::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using quelta::testing::randomContent;
using quelta::testing::scatteredEdits;

// The bytes a Range header of the form "bytes=A-B" asks for.
int64_t rangeBytes(const std::string& header) {
  int64_t first = 0, last = 0;
  // A header of another form, such as an empty one, gives -1.
  if (std::sscanf(header.c_str(), "bytes=%ld-%ld", &first, &last) != 2) return -1;
  // Both ends are inclusive: bytes=100-199 gives 199 - 100 + 1 = 100.
  return last - first + 1;
}

// Answers the asked range of content with 206 and its whole length announced, and closes the
// connection half-way through it.
void cutHalfWay(const std::string& content, const ServerRequest& req, ServerResponse& res) {
  int64_t first = 0, last = 0;
  ASSERT_EQ(std::sscanf(req.header("Range").c_str(), "bytes=%ld-%ld", &first, &last), 2);
  res.status = 206;
  res.setHeader("Content-Range", fmt::format("bytes {}-{}/{}", first, last, content.size()));
  // The full length is announced although half is sent, so the client can tell that the body was
  // cut short.
  res.length = static_cast<size_t>(last - first + 1);
  std::string half = content.substr(static_cast<size_t>(first), *res.length / 2);
  // Yields false whether or not the write succeeds, which ends the response early. The text is
  // captured by value because the function outlives this call.
  res.stream = [half](BodyWriter& w) { return w.write(half) && false; };
}

class ChunkedInstallTest : public PatchTest {
 protected:
  std::vector<std::string> notes;
  std::mutex notesMu;

  void SetUp() override {
    // The list of notes is touched only under notesMu, here and in the test that reads it.
    fetch.note = [this](const std::string& line) {
      std::lock_guard lock(notesMu);
      notes.push_back(line);
    };
  }

  // Serves content as the whole file and its chunk index (or the document given instead).
  Entry serveChunked(const std::string& path, const std::string& content, std::optional<std::string> indexDoc = {}) {
    Entry e = serveFile(path, content);
    std::string doc = indexDoc.value_or(chunk::writeIndex(indexOf(content)));
    server.serveBytes("/chunks/" + path + ".idx", doc);
    // Digest and size describe the document actually served, even one passed in by the caller. A
    // wrong index therefore passes the digest check and is refused for its content.
    e.Chunks = manifest::ChunkIndexRef{server.url("/chunks/" + path + ".idx"), sha256Hex(doc),
                                       static_cast<int64_t>(doc.size())};
    return e;
  }

  // The same with the block list of blocksOf's content (the file's own by default).
  Entry serveWithBlocks(const std::string& path, const std::string& content, std::optional<std::string> blocksOf = {}) {
    Entry e = serveChunked(path, content);
    std::string blocks;
    // Called for the block list alone; the returned index is dropped.
    indexOf(blocksOf.value_or(content), &blocks);
    server.serveBytes("/chunks/" + path + ".blk", blocks);
    // Only an address is set: the reference has no digest for the block list, so its content can
    // serve as no more than a hint.
    e.Chunks->Blocks = server.url("/chunks/" + path + ".blk");
    return e;
  }

  // Goes through a scratch file because indexFile reads from a path. A failure is recorded and
  // gives an empty index.
  static chunk::Index indexOf(const std::string& content, std::string* blocks = nullptr) {
    TempDir scratch;
    auto index = chunk::indexFile(background(), scratch.write("f", content), {}, blocks);
    EXPECT_TRUE(index.has_value());
    return index.value_or(chunk::Index{});
  }

  // Bytes of the whole file's address that were sent: the asked ranges, or the whole file
  // for a request without Range.
  int64_t fetchedBytes(const Entry& e) const {
    // Counts what was asked for, so a range that was cut half-way still counts in full.
    int64_t sum = 0;
    for (const auto& range : server.rangesAsked("/files/" + e.Path)) sum += range.empty() ? e.Size : rangeBytes(range);
    return sum;
  }

  // An Error converts to true when something failed, so ASSERT_FALSE(install(e)) means the install
  // succeeded.
  Error install(const Entry& e) { return installOne(background(), fetch, game.path(), e); }
};

TEST_F(ChunkedInstallTest, AnOlderVersionCostsOnlyTheChunksThatChanged) {
  std::string before = randomContent(8 << 20, 1);
  std::string after = scatteredEdits(before, 12, 40 << 10, 2);
  game.write("data/big.pak", before);
  Entry e = serveChunked("data/big.pak", after);

  ASSERT_FALSE(install(e)) << "installed";
  EXPECT_EQ(game.read("data/big.pak"), after);
  EXPECT_LT(fetchedBytes(e), e.Size / 4);
  // More than one request shows that the scattered changes were fetched as separate ranges, not as
  // one span.
  EXPECT_GT(server.requestCount("/files/data/big.pak"), 1u);
  EXPECT_THAT(leftovers(), IsEmpty());
  EXPECT_EQ(server.requestCount("/chunks/data/big.pak.idx"), 1u);
}

TEST_F(ChunkedInstallTest, ADamagedCopyCostsOnlyItsDamagedChunks) {
  std::string content = randomContent(4 << 20, 3);
  std::string damaged = content;
  damaged.replace(1 << 20, 5000, std::string(5000, '\0'));
  game.write("big.pak", damaged);
  Entry e = serveChunked("big.pak", content);

  ASSERT_FALSE(install(e));
  EXPECT_EQ(game.read("big.pak"), content);
  // The damage is one run of 5000 bytes, and the bound leaves room for two chunks of the largest
  // size, as when the run crosses a chunk boundary. Neighbouring chunks must come in a single
  // range.
  EXPECT_LE(fetchedBytes(e), 2 * chunk::Params{}.max);
  EXPECT_EQ(server.rangesAsked("/files/big.pak").size(), 1u);
}

TEST_F(ChunkedInstallTest, TheBlockListTrimsChangedChunksToTheBlocksThatChanged) {
  std::string content = randomContent(8 << 20, 12);
  std::string damaged = content;
  damaged.replace((1 << 20) + 100, 5000, std::string(5000, '\0'));
  // Edits far apart (two in neighbouring chunks would cost the bytes between them too).
  std::string edited = scatteredEdits(content, 4, 4 * 700, 17);
  struct Case {
    std::string name;
    std::string onDisk, wanted;
    // Each changed run may touch a partly changed block at either end, hence two extra blocks per
    // run: once for the damaged copy, four times for the four edits.
    int64_t atMost;
  } cases[] = {
      {"a damaged copy", damaged, content, 5000 + 2 * chunk::BlockSize},
      {"an older version", content, edited, 4 * (700 + 2 * chunk::BlockSize)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    game.write("big.pak", c.onDisk);
    Entry e = serveWithBlocks("big.pak", c.wanted);
    ASSERT_FALSE(install(e));
    EXPECT_EQ(game.read("big.pak"), c.wanted);
    EXPECT_LE(fetchedBytes(e), c.atMost);
  }
}

TEST_F(ChunkedInstallTest, ABlockListThatLiesCostsNoMoreThanItsHints) {
  std::string before = randomContent(3 << 20, 14);
  std::string after = scatteredEdits(before, 4, 4000, 15);
  struct Case {
    std::string name;
    // Kept as a function because the cases all use the same addresses; each must set its routes
    // just before its own install.
    std::function<Entry()> serve;
  } cases[] = {
      // Hashes of the old version claim that the changed blocks are held: the chunks they
      // make fail their digest, and the whole file comes.
      {"the old version's list", [&] { return serveWithBlocks("big.pak", after, before); }},
      {"random bytes",
       [&] {
         Entry e = serveWithBlocks("big.pak", after);
         server.serveBytes("/chunks/big.pak.blk", randomContent(100000, 16));
         return e;
       }},
      {"gone",
       [&] {
         Entry e = serveWithBlocks("big.pak", after);
         server.serveStatus("/chunks/big.pak.blk", 404);
         return e;
       }},
      {"ignoring Range",
       [&] {
         Entry e = serveWithBlocks("big.pak", after);
         server.route("/chunks/big.pak.blk", [](const ServerRequest&, ServerResponse& res) {
           res.body = std::string(100000, 'x');
           res.honourRanges = false;
         });
         return e;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game.write("big.pak", before);
    Entry e = c.serve();
    ASSERT_FALSE(install(e));
    EXPECT_EQ(game.read("big.pak"), after);
    EXPECT_THAT(leftovers(), IsEmpty());
    server.removeRoute("/chunks/big.pak.blk");
  }
}

TEST_F(ChunkedInstallTest, APartialDownloadIsACopyToo) {
  std::string content = randomContent(3 << 20, 4);
  game.write(partialName(content), content.substr(0, 2 << 20));
  game.write("big.pak", "an unrelated old file");
  Entry e = serveChunked("big.pak", content);

  ASSERT_FALSE(install(e));
  EXPECT_EQ(game.read("big.pak"), content);
  // The partial copy holds the first 2 MiB of 3, so about 1 MiB is missing. The allowance covers
  // the chunk cut at the 2 MiB mark, which must be fetched whole.
  EXPECT_LT(fetchedBytes(e), (1 << 20) + 2 * chunk::Params{}.max);
}

TEST_F(ChunkedInstallTest, WithoutALocalCopyTheWholeFileComesAndTheIndexIsNotAskedFor) {
  Entry e = serveChunked("big.pak", randomContent(1 << 20, 5));
  ASSERT_FALSE(install(e));
  EXPECT_EQ(server.requestCount("/chunks/big.pak.idx"), 0u);
  // The single empty string stands for one request without a Range header.
  EXPECT_EQ(server.rangesAsked("/files/big.pak"), std::vector<std::string>{""});
}

TEST_F(ChunkedInstallTest, AnUnusableIndexOrServerFallsBackToTheWholeFileAndSaysWhy) {
  std::string before = randomContent(2 << 20, 6);
  std::string after = scatteredEdits(before, 4, 8000, 7);
  struct Case {
    std::string name;
    std::function<Entry()> setup;
    std::string why;
  } cases[] = {
      {"a server that ignores Range",
       [&] {
         Entry e = serveChunked("big.pak", after);
         server.route("/files/big.pak", [&](const ServerRequest&, ServerResponse& res) {
           res.body = after;
           res.honourRanges = false;
         });
         return e;
       },
       "the server ignores Range: 200 for bytes="},
      {"a 206 for another range",
       [&] {
         Entry e = serveChunked("big.pak", after);
         server.route("/files/big.pak", [&](const ServerRequest& req, ServerResponse& res) {
           // Ranged requests get the wrong ten bytes, while the plain request of the fallback gets
           // the whole file, so the install can still succeed.
           if (req.hasHeader("Range")) {
             res.status = 206;
             res.setHeader("Content-Range", "bytes 0-9/" + std::to_string(after.size()));
             res.body = after.substr(0, 10);
             return;
           }
           res.body = after;
         });
         return e;
       },
       "got 206 with Content-Range \"bytes 0-9/"},
      {"an index that is gone",
       [&] {
         Entry e = serveChunked("big.pak", after);
         server.serveStatus("/chunks/big.pak.idx", 404);
         return e;
       },
       "chunk index: http 404"},
      {"an index with another digest",
       [&] {
         Entry e = serveChunked("big.pak", after);
         e.Chunks->SHA256 = sha256Hex("another");
         return e;
       },
       "chunk index: hash mismatch"},
      {"an index of another file",
       [&] {
         // Stated digest and size match this document, so the mismatch is found only when its
         // chunks are added up against the file.
         return serveChunked("big.pak", after, chunk::writeIndex(indexOf(before)));
       },
       "chunks add up to"},
      {"a damaged index",
       [&] { return serveChunked("big.pak", after, std::string("LQCHUNK1") + std::string(40, 'x')); },
       "chunk index: "},
      {"an index stated larger than any file of this size needs",
       [&] {
         Entry e = serveChunked("big.pak", after);
         e.Chunks->Size = chunk::maxIndexSize(e.Size) + 1;
         return e;
       },
       "a chunk index of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game.write("big.pak", before);
    {
      // The lock must end before the install, whose note callback takes the same mutex.
      std::lock_guard lock(notesMu);
      notes.clear();
    }
    server.clearRequests();
    Entry e = c.setup();
    Error err = install(e);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(game.read("big.pak"), after);
    EXPECT_THAT(leftovers(), IsEmpty());
    std::lock_guard lock(notesMu);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_THAT(notes[0], HasSubstr("patch big.pak: chunks unusable, downloading the whole file: "));
    EXPECT_THAT(notes[0], HasSubstr(c.why));
    server.removeRoute("/files/big.pak");
  }
}

TEST_F(ChunkedInstallTest, ABrokenRangeIsTriedAgainByItsChunks) {
  std::string before = randomContent(2 << 20, 8);
  std::string after = scatteredEdits(before, 3, 6000, 9);
  game.write("big.pak", before);
  Entry e = serveChunked("big.pak", after);
  int calls = 0;
  server.route("/files/big.pak", [&](const ServerRequest& req, ServerResponse& res) {
    res.body = after;
    // Later requests are answered from the full body set above; only the first is cut.
    if (++calls > 1) return;
    cutHalfWay(after, req, res);  // the first range
  });
  // A broken transfer is not a reason to give up the chunks: nothing but ranges is asked for.
  ASSERT_FALSE(install(e));
  EXPECT_EQ(game.read("big.pak"), after);
  for (const auto& range : server.rangesAsked("/files/big.pak")) EXPECT_NE(range, "");
}

TEST_F(ChunkedInstallTest, WhatABrokenRunWroteIsKeptAsThePartialDownload) {
  std::string before = randomContent(4 << 20, 18);
  std::string after = scatteredEdits(before, 6, 6000, 19);
  game.write("big.pak", before);
  Entry e = serveChunked("big.pak", after);
  int calls = 0;
  server.route("/files/big.pak", [&](const ServerRequest& req, ServerResponse& res) {
    res.body = after;
    if (++calls < 3) return;
    cutHalfWay(after, req, res);  // the third range and every later one
  });
  // Called directly, not through install, to see the error itself. It must not be
  // ErrChunksUnusable, the error for chunks that cannot be used.
  Error err = installFromChunks(background(), fetch, game.file("big.pak"), e);
  ASSERT_TRUE(err);
  EXPECT_FALSE(is(err, ErrChunksUnusable)) << err.text();
  EXPECT_EQ(game.read("big.pak"), before);
  std::string partial = game.read(partialName(after));
  ASSERT_GT(partial.size(), 0u);
  // The partial file must be a true prefix of the new content, without gaps from ranges that did
  // not arrive.
  EXPECT_EQ(partial, after.substr(0, partial.size()));
  EXPECT_THAT(leftovers(), ::testing::ElementsAre(partialName(after)));
  const std::vector<std::string> broken = server.rangesAsked("/files/big.pak");
  ASSERT_EQ(broken.size(), 3u);

  // The next run takes what it can from both copies and fetches only what neither holds.
  server.removeRoute("/files/big.pak");
  server.serveBytes("/files/big.pak", after);
  server.clearRequests();
  ASSERT_FALSE(install(e));
  EXPECT_EQ(game.read("big.pak"), after);
  for (const auto& range : server.rangesAsked("/files/big.pak")) {
    // The first two ranges came whole and must be found in the partial file; the third may be
    // asked for again.
    EXPECT_NE(range, broken[0]);
    EXPECT_NE(range, broken[1]);
    EXPECT_NE(range, "") << "no whole download";
  }
}

TEST_F(ChunkedInstallTest, RangesAreFetchedSeveralAtOnceWithinTheBatchsDownloads) {
  std::string before = randomContent(8 << 20, 20);
  std::string after = scatteredEdits(before, 8, 8 * 500, 21);
  struct Case {
    int concurrency;
    // One file uses at most four downloads at once, and fewer if the batch allows fewer: 6 gives
    // 4, while 2 and 1 stay as they are.
    size_t atOnce;
  } cases[] = {{6, 4}, {2, 2}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.concurrency);
    game.write("big.pak", before);
    Entry e = serveChunked("big.pak", after);
    auto gate = server.gate();
    server.route("/files/big.pak", [&](const ServerRequest&, ServerResponse& res) {
      gate->hold();
      res.body = after;
    });
    // Apply blocks while the gate holds its requests, so it needs a thread of its own.
    std::jthread install([&] { EXPECT_FALSE(Apply(background(), {e}, game.path(), options(c.concurrency))); });
    EXPECT_TRUE(gate->waitForArrivals(c.atOnce));
    // No more than that start while those are held.
    EXPECT_FALSE(gate->waitForArrivals(c.atOnce + 1, std::chrono::milliseconds(300)));
    // Must come before the join, or both sides would wait for ever. The checks above are EXPECTs
    // so that a failure still gets here.
    gate->release();
    install.join();
    EXPECT_EQ(game.read("big.pak"), after);
    // The handler refers to this round's gate and after, so it must go before they do.
    server.removeRoute("/files/big.pak");
  }
}

TEST_F(ChunkedInstallTest, ThePlanNamesTheBytesToFetchAndWritesNothing) {
  std::string before = randomContent(2 << 20, 10);
  std::string after = scatteredEdits(before, 2, 4000, 11);
  game.write("big.pak", before);
  Entry e = serveChunked("big.pak", after);
  auto plan = planChunks(background(), fetch, game.file("big.pak"), e);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  EXPECT_EQ(plan->total, e.Size);
  EXPECT_GT(plan->fetch, 0);
  EXPECT_LT(plan->fetch, e.Size / 4);
  EXPECT_EQ(game.read("big.pak"), before);
  // Planning compares the local copy with the index and asks for none of the file's own bytes.
  EXPECT_EQ(server.requestCount("/files/big.pak"), 0u);
}

}  // namespace
}  // namespace quelta::patch::testing
