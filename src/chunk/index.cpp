/*
 * Writes and reads the binary chunk index, and converts digests to and from hex text. writeIndex
 * and parseIndex rely on the same fixed byte positions, so a change to the layout has to be made
 * in both. The parser checks the header, the chunk lengths and the count before it reserves
 * memory, then walks the records with a running end offset at which the next chunk must start. Its
 * faults are built by bad, which gives them their common kind.
 */
#include <bit>

#include "chunk/chunk.hpp"

namespace quelta::chunk {

const Error ErrBadIndex = Error::make("chunk index: bad document");

namespace {

constexpr std::string_view Magic = "LQCHUNK1";

void putLE(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i, value >>= 8) out.push_back(static_cast<char>(value & 0xff));
}

uint64_t getLE(std::string_view in, size_t at, int bytes) {
  uint64_t value = 0;
  // Goes from the highest byte down: the bytes 00 10 give 0x10, then 0x1000. The cast keeps bytes
  // from 0x80 up from being sign-extended. The caller must make sure that all the bytes lie inside
  // the text.
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(in[at + static_cast<size_t>(i)]);
  return value;
}

template <class... Args>
Error bad(fmt::format_string<Args...> format, Args&&... args) {
  return Error::wrapping(fmt::format("chunk index: {}", fmt::format(format, std::forward<Args>(args)...)), ErrBadIndex);
}

Error checkParams(const Params& p) {
  // The ordering also keeps average within the two limits. A min above zero lets parseIndex divide
  // by it, and cutPoint derives its masks from the bit width of average, which is its exact
  // logarithm only for a power of two.
  if (p.min < SmallestMin || p.max > LargestMax || p.min > p.average || p.average > p.max ||
      !std::has_single_bit(p.average)) {
    return bad("chunk lengths {}/{}/{} out of range", p.min, p.average, p.max);
  }
  return {};
}

}  // namespace

int64_t maxIndexSize(int64_t fileSize) {
  // The extra one is for a shorter last chunk: 10000 bytes give 10000 / 4096 + 1 = 3 chunks, so 32
  // + 3 * 44 = 164 bytes.
  int64_t chunks = fileSize <= 0 ? 0 : fileSize / SmallestMin + 1;
  return static_cast<int64_t>(HeaderSize) + chunks * static_cast<int64_t>(RecordSize);
}

std::string writeIndex(const Index& index) {
  std::string out(Magic);
  out.reserve(HeaderSize + index.chunks.size() * RecordSize);
  putLE(out, static_cast<uint64_t>(index.size), 8);
  putLE(out, index.params.min, 4);
  putLE(out, index.params.average, 4);
  putLE(out, index.params.max, 4);
  putLE(out, index.chunks.size(), 4);
  for (const Chunk& c : index.chunks) {
    putLE(out, static_cast<uint64_t>(c.offset), 8);
    putLE(out, c.length, 4);
    out.append(reinterpret_cast<const char*>(c.digest.data()), c.digest.size());
  }
  return out;
}

Result<Index> parseIndex(std::string_view doc) {
  if (doc.size() < HeaderSize || doc.substr(0, Magic.size()) != Magic) return Unexpected(bad("no chunk index header"));
  Index index;
  uint64_t size = getLE(doc, 8, 8);
  // A larger value would turn negative in the signed size.
  if (size > static_cast<uint64_t>(INT64_MAX)) return Unexpected(bad("file size {} out of range", size));
  index.size = static_cast<int64_t>(size);
  index.params = {static_cast<uint32_t>(getLE(doc, 16, 4)), static_cast<uint32_t>(getLE(doc, 20, 4)),
                  static_cast<uint32_t>(getLE(doc, 24, 4))};
  if (Error err = checkParams(index.params)) return Unexpected(err);
  uint64_t count = getLE(doc, 28, 4);
  // The size check at the top keeps this subtraction from wrapping. A document of 120 bytes has 88
  // after the header, so its count must be 2.
  if (count != (doc.size() - HeaderSize) / RecordSize || (doc.size() - HeaderSize) % RecordSize != 0)
    return Unexpected(bad("{} chunks in a document of {} bytes", count, doc.size()));
  // Every chunk but the last holds at least min bytes, so the count follows from the size.
  if (count > static_cast<uint64_t>(index.size / index.params.min) + 1 || (count == 0) != (index.size == 0))
    return Unexpected(bad("{} chunks cannot make a file of {} bytes", count, index.size));
  index.chunks.reserve(count);
  int64_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t at = HeaderSize + i * RecordSize;
    Chunk c;
    uint64_t offset = getLE(doc, at, 8);
    c.length = static_cast<uint32_t>(getLE(doc, at + 8, 4));
    if (offset != static_cast<uint64_t>(next))
      return Unexpected(bad("chunk {} starts at {}, the one before ends at {}", i, offset, next));
    c.offset = next;
    bool last = i + 1 == count;
    if (c.length == 0 || c.length > index.params.max || (!last && c.length < index.params.min))
      return Unexpected(bad("chunk {} is {} bytes long", i, c.length));
    // Subtracting avoids an overflow in next + length; next never exceeds the size here, so the
    // difference is not negative.
    if (c.length > index.size - next) return Unexpected(bad("chunk {} runs past the end of the file", i));
    std::copy_n(doc.data() + at + 12, c.digest.size(), reinterpret_cast<char*>(c.digest.data()));
    next = c.end();
    index.chunks.push_back(c);
  }
  // Overruns were refused in the loop, so this catches chunks that end too early.
  if (next != index.size) return Unexpected(bad("chunks add up to {} bytes, the file has {}", next, index.size));
  return index;
}

std::string hex(const Digest& digest) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    out.push_back(Digits[b >> 4]);
    out.push_back(Digits[b & 15]);
  }
  return out;
}

bool fromHex(std::string_view text, Digest& digest) {
  if (text.size() != digest.size() * 2) return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < digest.size(); ++i) {
    int hi = value(text[2 * i]), lo = value(text[2 * i + 1]);
    // A bad digit leaves the bytes before it already written to digest, whereas a wrong length
    // leaves it untouched.
    if (hi < 0 || lo < 0) return false;
    digest[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

}  // namespace quelta::chunk
