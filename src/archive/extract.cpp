#include "archive/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "archive/zstd_reader.hpp"
#include "core/files.hpp"
#include "core/read_ahead.hpp"

namespace quelta::archive {

const Error ErrCorruptTar = Error::make("tar: corrupt archive");

namespace {

// Decompressed data is handed to the tar reader in blocks of this size; entry data comes
// back as views into the same blocks, so it is written out without further copies.
constexpr size_t BlockSize = 1 << 20;
// Blocks decoded ahead on the decoder's own thread while this one writes files.
constexpr size_t BlocksAhead = 4;

struct FreeArchive {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// The decompressed stream as libarchive's client: each read hands over the next decoded
// block as it is. A failure of the stream is kept so that it reaches the caller as it was,
// not as libarchive's retelling.
struct Source {
  explicit Source(ReadAheadReader& r) : reader(r) {}
  ReadAheadReader& reader;
  Error err;
};

la_ssize_t readBlock(struct archive* a, void* client, const void** block) {
  auto* source = static_cast<Source*>(client);
  auto chunk = source->reader.readChunk();
  if (!chunk) {
    source->err = chunk.error();
    archive_set_error(a, EIO, "%s", source->err.text().c_str());
    return -1;
  }
  *block = chunk->data();
  return static_cast<la_ssize_t>(chunk->size());
}

// The tar reader over the decompressed stream.
struct TarReader {
  explicit TarReader(ReadAheadReader& decoded) : handle(archive_read_new()), source(decoded) {}

  std::unique_ptr<struct archive, FreeArchive> handle;
  Source source;
  std::string lastDir;  // the folder of the file written last, known to exist

  struct archive* get() const { return handle.get(); }

  Error error() const {
    if (source.err) return source.err;
    const char* message = archive_error_string(get());
    std::string reason = message != nullptr ? message : "unreadable archive";
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return Error::ofType(ErrCorruptTar, "tar: " + reason, {});
  }
};

Error openTar(TarReader& tar) {
  if (!tar.handle) return Error::make("tar: cannot create reader");
  // Tar formats only (ustar, pax, GNU, v7) plus the empty stream; the stream is already
  // decompressed, so no filters.
  archive_read_support_format_tar(tar.get());
  archive_read_support_format_empty(tar.get());
  if (archive_read_open(tar.get(), &tar.source, nullptr, readBlock, nullptr) != ARCHIVE_OK) return tar.error();
  return {};
}

// Decodes what follows the tar's end marker (its padding, the frame's checksum), so that the
// whole compressed stream is consumed and checked: a digest of what was read then covers the
// whole archive, and a cut or damaged end is reported.
Error drain(Source& source) {
  while (true) {
    auto chunk = source.reader.readChunk();
    if (!chunk) return chunk.error();
    if (chunk->empty()) return {};
  }
}

// Links of every kind, directories, devices and FIFOs are never created.
bool isRegularFile(struct archive_entry* entry) {
  return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
         archive_entry_symlink(entry) == nullptr;
}

// Copies the current entry's data into tmp. Blocks may leave holes (sparse entries): those
// are skipped over and the file is extended to the entry's full length.
Error copyEntry(const TarReader& tar, files::TempFile& tmp) {
  int64_t pos = 0;
  while (true) {
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = pos;
    int rc = archive_read_data_block(tar.get(), &data, &size, &offset);
    if (rc == ARCHIVE_EOF) {
      if (offset > pos && ::ftruncate(tmp.fd(), offset) != 0) return Error::system(errno, "truncate", tmp.path());
      return {};
    }
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return tar.error();
    if (offset != pos) {
      if (::lseek(tmp.fd(), offset, SEEK_SET) < 0) return Error::system(errno, "seek", tmp.path());
      pos = offset;
    }
    if (auto err = tmp.write(std::span<const char>(static_cast<const char*>(data), size))) return err;
    pos += static_cast<int64_t>(size);
  }
}

Error extractOne(TarReader& tar, const std::string& folder, const std::string& rel, bool executable) {
  std::string target = files::joinManifestPath(folder, rel);
  std::string dir = files::parentDir(target);
  if (dir != tar.lastDir) {
    if (auto err = files::mkdirAll(dir, 0755)) return err;
    tar.lastDir = dir;
  }
  auto tmp = files::TempFile::create(dir, ".unpack-*.tmp", executable ? 0755 : 0644);
  if (!tmp) return tmp.error();
  if (auto err = copyEntry(tar, *tmp)) return err;
  return tmp->commit(target);
}

}  // namespace

Error Extract(const Context& ctx, Reader& compressed, const std::string& folder, const OnFile& onFile,
              const Accept& accept) {
  auto decoder = ZstdReader::open(compressed);
  if (!decoder) return decoder.error();
  // Decoding runs on a thread of its own, so that it overlaps with writing the files here.
  // Declared after the decoder: the thread stops before the decoder goes.
  ReadAheadReader decoded(*decoder, BlockSize, BlocksAhead);
  TarReader tar(decoded);
  if (auto err = openTar(tar)) return err;
  while (true) {
    if (ctx.done()) return ctx.err();
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(tar.get(), &entry);
    if (rc == ARCHIVE_EOF) return drain(tar.source);
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return tar.error();
    if (!isRegularFile(entry)) continue;
    const char* name = archive_entry_pathname(entry);
    auto rel = safeRel(name != nullptr ? name : "");
    if (!rel) return rel.error();
    if (accept && !accept(*rel)) continue;
    if (onFile) onFile(*rel);
    bool executable = (archive_entry_perm(entry) & 0111) != 0;
    if (auto err = extractOne(tar, folder, *rel, executable)) return wrapf(err, "extract {}", *rel);
  }
}

}  // namespace quelta::archive
