/*
 * These tests pin content-defined chunking from cutting a file to fetching what is missing.
 * indexFile cuts a file into chunks with an offset, length and digest; writeIndex and parseIndex
 * carry that index as a binary document, and the parser has to refuse malformed ones with
 * ErrBadIndex. findLocal then looks for wanted chunks in copies already on disk, and planRanges
 * joins the chunks still missing into byte ranges. Tests that need real cuts index random content
 * in a temporary folder, while layout tests build an Index by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "chunk/chunk.hpp"
#include "core/files.hpp"
#include "core/os.hpp"
#include "core/sha256.hpp"
#include "support/scattered_edits.hpp"
#include "support/temp_dir.hpp"

namespace quelta::chunk {
namespace {

using quelta::testing::randomContent;
using quelta::testing::scatteredEdits;
using quelta::testing::TempDir;

class ChunkTest : public ::testing::Test {
 protected:
  TempDir dir;

  // Writes the content into the temporary folder and indexes it from there. A failure is recorded
  // but doesn't stop the test, which goes on with an empty Index; callers that read chunks[0]
  // therefore assert the count first.
  Index indexOf(const std::string& content, const std::string& name = "file") {
    auto index = indexFile(background(), dir.write(name, content));
    EXPECT_TRUE(index.has_value()) << index.error().text();
    return index.value_or(Index{});
  }
};

// Offsets are left out on purpose of the comparison: a chunk that only moved still counts as kept.
// Equal chunks collapse into one entry.
std::set<std::string> digests(const Index& index) {
  std::set<std::string> out;
  for (const auto& c : index.chunks) out.insert(hex(c.digest));
  return out;
}

TEST_F(ChunkTest, ChunksCoverTheFileInOrderWithinTheirLimits) {
  std::string content = randomContent(3 << 20, 1);
  Index index = indexOf(content);
  ASSERT_GT(index.chunks.size(), 10u);
  int64_t next = 0;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    const Chunk& c = index.chunks[i];
    EXPECT_EQ(c.offset, next);
    EXPECT_LE(c.length, index.params.max);
    // The last chunk is whatever remains of the file, so it alone may be shorter than min.
    if (i + 1 < index.chunks.size()) {
      EXPECT_GE(c.length, index.params.min);
    }
    EXPECT_EQ(hex(c.digest), sha256Hex(std::string_view(content).substr(static_cast<size_t>(c.offset), c.length)));
    next = c.end();
  }
  // Each offset equalled the end of the chunk before, so ending at the content's size proves there
  // is no gap, overlap or missing tail.
  EXPECT_EQ(next, static_cast<int64_t>(content.size()));
  EXPECT_EQ(index.size, next);
  // Normalised chunking keeps the lengths near the average.
  double average = static_cast<double>(content.size()) / static_cast<double>(index.chunks.size());
  EXPECT_GT(average, 0.5 * index.params.average);
  EXPECT_LT(average, 2.0 * index.params.average);
}

TEST_F(ChunkTest, EditsChangeOnlyTheChunksAroundThem) {
  std::string before = randomContent(4 << 20, 2);
  std::string after = scatteredEdits(before, 8, 8 * 1000, 3);
  Index old = indexOf(before, "old"), now = indexOf(after, "new");
  std::set<std::string> kept = digests(old);
  // Sums the bytes of new chunks whose digest the old index lacks, which is what an update would
  // have to fetch. The limit below is three average chunks for each of the 8 edits, 24 in all.
  int64_t changed = 0;
  for (const auto& c : now.chunks)
    if (!kept.contains(hex(c.digest))) changed += c.length;
  // Each edit reaches into the chunk it lies in and at most the next one.
  EXPECT_LT(changed, int64_t{8} * 3 * now.params.average);
}

TEST_F(ChunkTest, EmptyAndTinyFiles) {
  // An empty file has no chunks at all, not one chunk of length zero, which the parser refuses.
  EXPECT_TRUE(indexOf("").chunks.empty());
  Index tiny = indexOf("abc");
  ASSERT_EQ(tiny.chunks.size(), 1u);
  EXPECT_EQ(tiny.chunks[0].length, 3u);
}

TEST_F(ChunkTest, IndexDocumentReadsBackAsWritten) {
  Index index = indexOf(randomContent(1 << 20, 4));
  auto back = parseIndex(writeIndex(index));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->size, index.size);
  ASSERT_EQ(back->chunks.size(), index.chunks.size());
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    EXPECT_EQ(back->chunks[i].offset, index.chunks[i].offset);
    EXPECT_EQ(back->chunks[i].length, index.chunks[i].length);
    EXPECT_EQ(back->chunks[i].digest, index.chunks[i].digest);
  }
  // maxIndexSize knows only the file's size, so its bound has to hold however the file was cut.
  EXPECT_LE(static_cast<int64_t>(writeIndex(index).size()), maxIndexSize(index.size));
}

// A document of chunks with these lengths (offsets follow them) for a file of size bytes.
Index madeOf(int64_t size, std::vector<uint32_t> lengths) {
  // The parameters keep their defaults, which is why the parser tests take min and max from
  // Params{}. The lengths aren't checked, so malformed layouts can be built too.
  Index index;
  index.size = size;
  int64_t at = 0;
  for (uint32_t n : lengths) {
    index.chunks.push_back({at, n, {}});
    at += n;
  }
  return index;
}

// Overwrites a field in place, lowest byte first: 0x1234 in two bytes becomes 34 12. The field
// must lie within the document.
void putAt(std::string& doc, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i, value >>= 8) doc[at + static_cast<size_t>(i)] = static_cast<char>(value & 0xff);
}

TEST(ChunkIndexTest, HostileDocumentsFailAsBadIndex) {
  const uint32_t min = Params{}.min, max = Params{}.max;
  // The valid starting point: two records, the second only 10 bytes long, which is allowed because
  // it is the last.
  std::string good = writeIndex(madeOf(min + 10, {min, 10}));
  auto overlapping = good;
  // The second record begins at HeaderSize + RecordSize, and its first 8 bytes are the offset,
  // which is min in the good document. One less overlaps by a byte; one more, below, leaves a gap
  // of a byte.
  putAt(overlapping, HeaderSize + RecordSize, min - 1, 8);  // the second chunk starts inside the first
  auto gap = good;
  putAt(gap, HeaderSize + RecordSize, min + 1, 8);
  auto manyClaimed = good;
  putAt(manyClaimed, 28, 10'000'000, 4);  // ten million chunks in a document of two
  auto hugeFile = good;
  // The file size grows with the count, so ten million chunks of min bytes would fit the claimed
  // size. The count must still be refused, because the document holds just two records.
  putAt(hugeFile, 8, uint64_t{10'000'000} * min, 8);
  putAt(hugeFile, 28, 10'000'000, 4);
  auto badParams = good;
  putAt(badParams, 16, 100, 4);  // a min below what a client will cut with
  auto sizeOutOfRange = good;
  // All bits set reads as -1 in a signed 64-bit size.
  putAt(sizeOutOfRange, 8, ~uint64_t{0}, 8);

  // The documents from madeOf each break one rule and keep the rest. With a size of min + 10,
  // lengths of min and 11 end one byte past the file, and min and 9 end one byte short.
  struct Case {
    std::string name;
    std::string doc;
  } cases[] = {
      {"empty", ""},
      {"wrong magic", "LQCHUNK2" + good.substr(8)},
      {"cut header", good.substr(0, HeaderSize - 1)},
      {"cut record", good.substr(0, good.size() - 1)},
      {"a record too many", good + std::string(RecordSize, '\0')},
      {"overlapping chunks", overlapping},
      {"a gap between chunks", gap},
      {"a count the document cannot hold", manyClaimed},
      {"a count the document does not hold", hugeFile},
      {"chunk lengths out of range", badParams},
      {"a file size out of range", sizeOutOfRange},
      {"a length past the end", writeIndex(madeOf(min + 10, {min, 11}))},
      {"chunks short of the size", writeIndex(madeOf(min + 10, {min, 9}))},
      {"an empty chunk", writeIndex(madeOf(min, {min, 0}))},
      {"a chunk under min before the last", writeIndex(madeOf(min + 20, {10, min + 10}))},
      {"a chunk over max", writeIndex(madeOf(max + 1, {max + 1}))},
      {"chunks for an empty file", writeIndex(madeOf(0, {})) + std::string(RecordSize, '\0')},
      {"no chunks for a file", writeIndex(madeOf(10, {}))},
  };
  for (const auto& c : cases) {
    auto parsed = parseIndex(c.doc);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_TRUE(is(parsed.error(), ErrBadIndex)) << c.name << ": " << parsed.error().text();
  }
  // The untouched document and that of an empty file must parse, or a parser that refuses
  // everything would pass the loop above.
  EXPECT_TRUE(parseIndex(good).has_value());
  EXPECT_TRUE(parseIndex(writeIndex(madeOf(0, {}))).has_value());
}

TEST(ChunkRangesTest, NeighbouringMissingChunksMergeUpToTheLimit) {
  Index index = madeOf(60, {10, 10, 10, 10, 10, 10});
  // With a limit of 25, two chunks make 20 and a third would make 30, so each range stops at 20. A
  // limit of 5 doesn't split a chunk: the 10 bytes go out as a range of their own.
  struct Case {
    std::string name;
    std::vector<bool> held;
    int64_t maxLength;
    std::vector<std::pair<int64_t, int64_t>> want;  // offset, length
  } cases[] = {
      {"all held", {true, true, true, true, true, true}, 100, {}},
      {"none held", {false, false, false, false, false, false}, 100, {{0, 60}}},
      {"none held, cut at the limit", {false, false, false, false, false, false}, 25, {{0, 20}, {20, 20}, {40, 20}}},
      {"two runs", {true, false, false, true, false, true}, 100, {{10, 20}, {40, 10}}},
      {"one chunk over the limit", {false, true, true, true, true, true}, 5, {{0, 10}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int64_t, int64_t>> got;
    int64_t covered = 0;
    for (const auto& r : planRanges(index, c.held, c.maxLength)) {
      got.emplace_back(r.offset, r.length);
      // A range spans the chunks from first up to but not including last, so their lengths must
      // add up to the bytes asked for.
      for (size_t i = r.first; i < r.last; ++i) covered += index.chunks[i].length;
      EXPECT_EQ(r.offset, index.chunks[r.first].offset) << c.name;
    }
    EXPECT_EQ(got, c.want) << c.name;
    int64_t missing = 0;
    for (const auto& [offset, length] : c.want) missing += length;
    EXPECT_EQ(covered, missing) << c.name;
  }
}

TEST_F(ChunkTest, LocalChunksAreFoundInAnyCopy) {
  std::string first = randomContent(1 << 20, 5), second = randomContent(1 << 20, 6);
  // The wanted file holds the two copies one after the other plus a new tail. Since b has the
  // first part and a the second, chunks must be found by content, not by position.
  Index wanted = indexOf(first + second + randomContent(300 << 10, 7), "new");
  // The Fd objects keep the descriptors open while findLocal reads through the plain numbers from
  // get().
  files::Fd a(files::os::openRead(dir.write("a", second))), b(files::os::openRead(dir.write("b", first)));
  auto sources = findLocal(background(), wanted, {{a.get(), "a"}, {b.get(), "b"}});
  ASSERT_TRUE(sources.has_value()) << sources.error().text();
  int64_t fromA = 0, fromB = 0, none = 0;
  for (size_t i = 0; i < wanted.chunks.size(); ++i) {
    // copy is the position in the list passed to findLocal, negative when no copy has the chunk,
    // and offset counts within that copy, not within the wanted file.
    const Source& s = (*sources)[i];
    int64_t n = wanted.chunks[i].length;
    (s.copy == 0 ? fromA : s.copy == 1 ? fromB : none) += n;
    if (s.copy >= 0) {
      const std::string& copy = s.copy == 0 ? second : first;
      EXPECT_EQ(sha256Hex(std::string_view(copy).substr(static_cast<size_t>(s.offset), static_cast<size_t>(n))),
                hex(wanted.chunks[i].digest));
    }
  }
  // Only the chunks at the seams and the new tail are in neither copy.
  EXPECT_GT(fromA, (1 << 20) - 3 * (256 << 10));
  // 1 MiB less three times 256 KiB is 256 KiB, the least that must come from each copy.
  EXPECT_GT(fromB, (1 << 20) - 3 * (256 << 10));
  EXPECT_GT(none, 200 << 10);
}

}  // namespace
}  // namespace quelta::chunk
