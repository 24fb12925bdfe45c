/*
 * Writes the first-install archive as one zstd-compressed tar stream and can cut the result into
 * parts. libarchive builds the tar and hands its blocks to writeCallback, which passes them to a
 * sink that compresses, hashes and stores in one pass, so no uncompressed tar touches the disk.
 * The tar must be closed before the sink is finished, and the sink finished before it is committed
 * under its digest. Entry metadata is fixed, so that the same files give the same tar bytes.
 */
#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <vector>

#include "core/files.hpp"
#include "core/io.hpp"
#include "core/parallel.hpp"
#include "core/sha256.hpp"
#include "publish/steps.hpp"

namespace quelta::publish::detail {

namespace {

// zstd's worker count (from 1 on) changes nothing in the output of streaming compression,
// only its speed, so it follows the processors this run may use.
int zstdWorkers() { return usableProcessors(); }

// Compresses what it is given into a temporary file and hashes the compressed bytes.
class ZstdSink {
 public:
  ~ZstdSink() { ZSTD_freeCCtx(cctx_); }

  Error open(const std::string& dir, int level) {
    auto tmp = files::TempFile::create(dir, ".archive-*.tmp", 0644);
    if (!tmp) return tmp.error();
    file_.emplace(std::move(*tmp));
    cctx_ = ZSTD_createCCtx();
    if (!cctx_) return Error::make("zstd: cannot create a compression context");
    if (auto err = check(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level))) return err;
    if (auto err = check(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 1))) return err;
    // Without thread support in the library compression stays on this thread.
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, zstdWorkers());
    out_.resize(ZSTD_CStreamOutSize());
    return {};
  }

  Error write(const void* data, size_t n) { return compress(data, n, ZSTD_e_continue); }
  // Must be called once, after the last write: zstd may still hold data back, and only this
  // flushes it and closes the frame.
  Error finish() { return compress(nullptr, 0, ZSTD_e_end); }

  // Named by its digest, so a new archive never takes an old one's address.
  Result<Written> commitByDigest(const std::string& dir) {
    std::string sha = hash_.hexDigest();
    std::string target = files::join(dir, sha + ".tar.zst");
    if (auto err = file_->commit(target)) return Unexpected(err);
    return Written{target, sha, size_};
  }

  const Error& failure() const { return failure_; }
  void fail(Error err) {
    if (!failure_) failure_ = std::move(err);
  }

 private:
  static Error check(size_t rc) {
    if (ZSTD_isError(rc)) return errorf("zstd: {}", ZSTD_getErrorName(rc));
    return {};
  }

  Error compress(const void* data, size_t n, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, n, 0};
    while (true) {
      ZSTD_outBuffer out{out_.data(), out_.size(), 0};
      size_t left = ZSTD_compressStream2(cctx_, &out, &in, mode);
      if (auto err = check(left)) return err;
      std::span<const char> chunk(out_.data(), out.pos);
      if (auto err = file_->write(chunk)) return err;
      hash_.update(chunk);
      size_ += static_cast<int64_t>(out.pos);
      // With ZSTD_e_continue the work is done once all input is taken in, though zstd may still
      // hold output back; with ZSTD_e_end only a return of 0 says that the frame is fully written.
      bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return {};
    }
  }

  std::optional<files::TempFile> file_;
  ZSTD_CCtx* cctx_ = nullptr;
  std::vector<char> out_;
  Sha256 hash_;
  int64_t size_ = 0;
  Error failure_;
};

// libarchive takes only a number back from its callback, so the real error is parked in the sink,
// where archiveError finds it, and -1 stops the archive.
la_ssize_t writeCallback(struct archive*, void* client, const void* buffer, size_t length) {
  auto* sink = static_cast<ZstdSink*>(client);
  if (auto err = sink->write(buffer, length)) {
    sink->fail(err);
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

// archive_write_free also closes an archive that is still open, which can call writeCallback; the
// sink must therefore outlive the archive, as the order of the two in writeArchive ensures.
struct ArchiveFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

Error archiveError(struct archive* a, const ZstdSink& sink, std::string_view what) {
  if (sink.failure()) return sink.failure();
  const char* text = archive_error_string(a);
  return errorf("tar: {}: {}", what, text ? text : "unknown error");
}

// One regular file with fixed times, owners and a mode that only keeps the executable bit.
Error addFile(struct archive* a, const ArchiveInput& in, const ZstdSink& sink, std::vector<char>& buf) {
  auto reader = files::FileReader::open(in.file);
  if (!reader) return reader.error();
  auto info = files::stat(in.file);
  if (!info) return info.error();
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname_utf8(entry.get(), in.path.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), in.executable ? 0755 : 0644);
  // A tar header holds the size ahead of the data, so the size from stat is a promise, and the
  // count below checks it. A file found as 100 bytes that yields 120 or 80 fails the run.
  archive_entry_set_size(entry.get(), info->size);
  archive_entry_set_mtime(entry.get(), 0, 0);
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return archiveError(a, sink, in.path);
  int64_t written = 0;
  while (true) {
    auto n = reader->read(buf);
    if (!n) return n.error();
    if (*n == 0) break;
    if (archive_write_data(a, buf.data(), *n) < 0) return archiveError(a, sink, in.path);
    written += static_cast<int64_t>(*n);
  }
  if (written != info->size) return errorf("tar: {} changed while it was archived", in.path);
  return {};
}

}  // namespace

Result<Written> writeArchive(const std::vector<ArchiveInput>& inputs, const std::string& dir, int level,
                             const Context& ctx) {
  ZstdSink sink;
  if (auto err = sink.open(dir, level)) return Unexpected(err);
  std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
  if (!a) return Unexpected(Error::make("tar: cannot create a writer"));
  archive_write_set_format_gnutar(a.get());
  archive_write_set_format_option(a.get(), "gnutar", "hdrcharset", "UTF-8");
  archive_write_add_filter_none(a.get());
  if (archive_write_open(a.get(), &sink, nullptr, writeCallback, nullptr) != ARCHIVE_OK)
    return Unexpected(archiveError(a.get(), sink, "open"));

  std::vector<char> buf(CopyBufferSize);
  for (const auto& in : inputs) {
    if (auto err = ctx.err()) return Unexpected(err);
    if (auto err = addFile(a.get(), in, sink, buf)) return Unexpected(err);
  }
  // Closing writes the blocks libarchive still holds and the end of the tar, all through the sink,
  // so it comes before finish().
  if (archive_write_close(a.get()) != ARCHIVE_OK) return Unexpected(archiveError(a.get(), sink, "close"));
  if (auto err = sink.finish()) return Unexpected(err);
  return sink.commitByDigest(dir);
}

Result<std::vector<Written>> cutParts(const std::string& file, int64_t size, int count, const std::string& dir,
                                      const std::string& stem) {
  std::vector<Written> parts;
  auto in = files::FileReader::open(file);
  if (!in) return Unexpected(in.error());
  // Rounded up, so the last part may be shorter and there may be fewer parts than count. With size
  // 10 and count 4 the parts are 3, 3, 3 and 1 bytes; with size 5 they are 2, 2 and 1, as the
  // fourth would start at 6. count must be above 0.
  int64_t partSize = (size + count - 1) / count;
  for (int i = 0; i < count && i * partSize < size; ++i) {
    int64_t length = std::min(partSize, size - i * partSize);
    std::string target = files::join(dir, fmt::format("{}.part-{:05d}", stem, i));
    auto out = files::TempFile::create(dir, ".part-*.tmp", 0644);
    if (!out) return Unexpected(out.error());
    // The input is read straight on from part to part, so each part begins where the one before
    // stopped; the limit ends it after length bytes.
    LimitReader limited(*in, length);
    Sha256 hash;
    HashingReader hashing(limited, hash);
    auto n = copy(*out, hashing);
    if (!n) return Unexpected(n.error());
    if (*n != length) return Unexpected(errorf("{}: shorter than {} bytes", file, size));
    if (auto err = out->commit(target)) return Unexpected(err);
    parts.push_back({target, hash.hexDigest(), length});
  }
  return parts;
}

}  // namespace quelta::publish::detail
