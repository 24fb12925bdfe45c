// The chunk index parser on a downloaded document. A document it accepts describes chunks
// that cover the stated file exactly, in order, within the stated lengths, and writes back
// to the same bytes; anything else fails with ErrBadIndex.
#include <cstdint>
#include <string>

#include "chunk/chunk.hpp"
#include "fuzz_support.hpp"

using namespace quelta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc = fuzz::bytes(data, size);
  auto index = chunk::parseIndex(doc);
  if (!index) {
    if (!is(index.error(), chunk::ErrBadIndex)) fuzz::violated("a failure that is not ErrBadIndex", index.error().text());
    return 0;
  }
  int64_t next = 0;
  for (size_t i = 0; i < index->chunks.size(); ++i) {
    const chunk::Chunk& c = index->chunks[i];
    if (c.offset != next) fuzz::violated("chunks that overlap or leave a gap");
    if (c.length == 0 || c.length > index->params.max) fuzz::violated("a chunk length out of range");
    if (i + 1 < index->chunks.size() && c.length < index->params.min) fuzz::violated("a short chunk before the last");
    next = c.end();
  }
  if (next != index->size) fuzz::violated("chunks that do not add up to the file's size");
  if (chunk::writeIndex(*index) != doc) fuzz::violated("an accepted document that does not write back the same");
  if (static_cast<int64_t>(doc.size()) > chunk::maxIndexSize(index->size)) fuzz::violated("an index longer than its bound");
  return 0;
}
