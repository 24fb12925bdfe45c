#include "patch/chunked.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "chunk/chunk.hpp"
#include "core/files.hpp"
#include "core/io.hpp"
#include "core/os.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "patch/resume.hpp"

namespace quelta::patch {

const Error ErrNoChunks = Error::make("no chunks to build on");
const Error ErrChunksUnusable = Error::make("chunks unusable");

namespace {

constexpr std::string_view TempPattern = ".patch-*.tmp";
constexpr mode_t FileMode = 0644;
constexpr size_t CopyBuffer = 1 << 20;

template <class... Args>
Error unusable(fmt::format_string<Args...> format, Args&&... args) {
  return Error::wrapping(fmt::format(format, std::forward<Args>(args)...), ErrChunksUnusable);
}

// The local copies the new file may take chunks from: the file now at target (an older
// version or a damaged copy) and a partial download of the new content. Links and anything
// but regular files are left out.
struct Copies {
  std::vector<files::Fd> fds;
  std::vector<chunk::LocalCopy> list;
};

Copies openCopies(const std::string& target, const manifest::Entry& entry) {
  Copies copies;
  for (const std::string& path : {target, partialPath(target, entry.SHA256)}) {
    files::Fd fd(files::os::openReadNoFollow(path));
    files::Info info;
    if (!fd || files::os::fstat(fd.get(), info) != 0 || !info.isRegular || info.size == 0) continue;
    copies.list.push_back({fd.get(), path});
    copies.fds.push_back(std::move(fd));
  }
  return copies;
}

Result<chunk::Index> fetchIndex(const Context& ctx, const Fetcher& fetch, const manifest::Entry& entry) {
  const manifest::ChunkIndexRef& ref = *entry.Chunks;
  if (entry.Size <= 0) return Unexpected(unusable("chunk index for a file of unstated size"));
  const int64_t limit = std::min(chunk::maxIndexSize(entry.Size), MaxIndexBytes);
  if (ref.Size <= 0 || ref.Size > limit)
    return Unexpected(unusable("a chunk index of {} bytes for a file of {} bytes", ref.Size, entry.Size));
  auto resp = fetch.client.send(http::downloadRequest(ctx, ref.URL, fetch.stallTimeout, fetch.lowSpeed));
  if (!resp) return Unexpected(resp.error());
  http::Response& body = **resp;
  if (body.status() != 200) return Unexpected(unusable("chunk index: http {}", body.status()));
  LimitReader capped(body, ref.Size + 1);
  auto doc = readAll(capped);
  if (!doc) return Unexpected(doc.error());
  if (static_cast<int64_t>(doc->size()) != ref.Size)
    return Unexpected(unusable("chunk index: got {} bytes, want {}", doc->size(), ref.Size));
  if (std::string digest = sha256Hex(*doc); !digestEqual(digest, ref.SHA256))
    return Unexpected(unusable("chunk index: hash mismatch: got {}, want {}", digest, ref.SHA256));
  auto index = chunk::parseIndex(*doc);
  if (!index) return Unexpected(unusable("{}", index.error()));
  if (index->size != entry.Size)
    return Unexpected(unusable("chunk index: chunks add up to {} bytes, the file has {}", index->size, entry.Size));
  return index;
}

// Reads the parts of the document at url in spans ([offset, end) pairs, in order and apart)
// with Range requests, neighbours less than MergeGap apart in one request (about what another
// request's headers cost), and hands each span's bytes to got. A server that answers
// otherwise than with the asked range fails it.
constexpr int64_t MergeGap = 512;

Error fetchSpans(const Context& ctx, const Fetcher& fetch, const std::string& url,
                 const std::vector<std::pair<int64_t, int64_t>>& spans,
                 const std::function<void(size_t span, std::string_view bytes)>& got) {
  for (size_t i = 0; i < spans.size();) {
    size_t j = i + 1;
    while (j < spans.size() && spans[j].first - spans[j - 1].second < MergeGap) ++j;
    const int64_t from = spans[i].first, to = spans[j - 1].second;
    http::Request req = http::downloadRequest(ctx, url, fetch.stallTimeout, fetch.lowSpeed);
    req.headers.set("Range", fmt::format("bytes={}-{}", from, to - 1));
    auto resp = fetch.client.send(req);
    if (!resp) return resp.error();
    auto answered = contentRange((*resp)->headers());
    if ((*resp)->status() != 206 || !answered || answered->start != from || answered->end != to)
      return errorf("block list: http {} for bytes {}-{}", (*resp)->status(), from, to - 1);
    LimitReader capped(**resp, to - from);
    auto body = readAll(capped);
    if (!body) return body.error();
    if (static_cast<int64_t>(body->size()) != to - from) return errorf("block list: a short answer");
    for (size_t k = i; k < j; ++k) {
      got(k, std::string_view(*body).substr(static_cast<size_t>(spans[k].first - from),
                                            static_cast<size_t>(spans[k].second - spans[k].first)));
    }
    i = j;
  }
  return {};
}

// The index, the local copies and where each chunk comes from.
struct Prepared {
  chunk::Index index;
  Copies copies;
  std::vector<chunk::Source> sources;
  std::vector<chunk::Range> ranges;
  int64_t fetchBytes = 0;
};

// Narrows each range down by the blocks at its edges that the copies still hold, from the
// parts of the block list that cover the ranges' chunks.
Error trimRanges(const Context& ctx, const Fetcher& fetch, const std::string& url, Prepared& p) {
  const std::vector<int64_t> offsets = chunk::blockListOffsets(p.index);
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const auto& r : p.ranges) spans.emplace_back(offsets[r.first], offsets[r.last]);
  Error trimErr;
  Error err = fetchSpans(ctx, fetch, url, spans, [&](size_t k, std::string_view bytes) {
    std::vector<uint64_t> hashes(bytes.size() / chunk::BlockRecordSize);
    for (size_t h = 0; h < hashes.size(); ++h) {
      for (int b = 7; b >= 0; --b)
        hashes[h] = hashes[h] << 8 | static_cast<unsigned char>(bytes[h * chunk::BlockRecordSize + static_cast<size_t>(b)]);
    }
    if (!trimErr) trimErr = chunk::trimRange(p.index, p.sources, p.copies.list, hashes, p.ranges[k]);
  });
  return err ? err : trimErr;
}

Result<Prepared> prepare(const Context& ctx, const Fetcher& fetch, const std::string& target,
                         const manifest::Entry& entry) {
  if (!entry.Chunks) return Unexpected(ErrNoChunks);
  Prepared p;
  // Without a local copy there is nothing to keep, and the index would be fetched for nothing.
  p.copies = openCopies(target, entry);
  if (p.copies.list.empty()) return Unexpected(ErrNoChunks);
  auto index = fetchIndex(ctx, fetch, entry);
  if (!index) return Unexpected(index.error());
  p.index = std::move(*index);
  auto sources = chunk::findLocal(ctx, p.index, p.copies.list);
  if (!sources) return Unexpected(sources.error());
  p.sources = std::move(*sources);
  std::vector<bool> held(p.sources.size());
  for (size_t i = 0; i < held.size(); ++i) held[i] = p.sources[i].copy >= 0;
  // Nothing in common: the whole file, which resumes after a break, costs the same.
  if (std::find(held.begin(), held.end(), true) == held.end()) return Unexpected(ErrNoChunks);
  p.ranges = chunk::planRanges(p.index, held, MaxRangeLength);
  if (!entry.Chunks->Blocks.empty() && !p.ranges.empty()) {
    if (Error err = trimRanges(ctx, fetch, entry.Chunks->Blocks, p)) {
      if (ctx.done()) return Unexpected(err);
      ignoreError(err, "the block list only narrows the ranges down; without it they are fetched whole");
    }
  }
  for (const auto& r : p.ranges) p.fetchBytes += r.fetchLength();
  return p;
}

// Feeds the bytes of the new file, in order, to the temporary file and the file's hash.
// Reads length bytes of copy from offset on and hands them to feed, a buffer at a time.
Error readLocal(const chunk::LocalCopy& copy, int64_t offset, int64_t length,
                const std::function<Error(std::span<const char>)>& feed) {
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(length, CopyBuffer)));
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
    ptrdiff_t n = files::os::pread(copy.fd, buf.data(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::system(errno, "read", copy.path);
    // The copy shrank since it was cut into chunks.
    if (n == 0) return unusable("{} changed while it was read", copy.path);
    if (Error err = feed({buf.data(), static_cast<size_t>(n)})) return err;
    offset += n;
    length -= n;
  }
  return {};
}

// Writes all of data to fd at offset.
Error writeAt(int fd, const std::string& path, std::span<const char> data, int64_t offset) {
  while (!data.empty()) {
    ptrdiff_t n = files::os::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::system(errno, "write", path);
    data = data.subspan(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

// Writes the bytes of the new file, in order, to the temporary file and feeds them to the
// file's hash; the middles of ranges are already there (MiddleFetches) and are only read back.
struct Assembly {
  files::TempFile& out;
  Sha256 whole;
  int64_t written = 0;

  Error add(std::span<const char> data) {
    if (Error err = writeAt(out.fd(), out.path(), data, written)) return err;
    whole.update(data);
    written += static_cast<int64_t>(data.size());
    return {};
  }
  // The next length bytes, written by a fetch already, handed to check and the hash.
  Error readBack(int64_t length, const std::function<Error(std::span<const char>)>& check) {
    chunk::LocalCopy self{out.fd(), out.path()};
    return readLocal(self, written, length, [&](std::span<const char> data) -> Error {
      if (Error err = check(data)) return err;
      whole.update(data);
      written += static_cast<int64_t>(data.size());
      return {};
    });
  }
};

// Checks the fetched bytes chunk by chunk against the index as they arrive.
class ChunkCheck {
 public:
  ChunkCheck(const chunk::Index& index, const chunk::Range& range) : index_(index), next_(range.first) {}
  Error add(std::span<const char> data) {
    while (!data.empty()) {
      const chunk::Chunk& c = index_.chunks[next_];
      size_t take = std::min<size_t>(data.size(), static_cast<size_t>(c.length - filled_));
      hash_.update(data.first(take));
      data = data.subspan(take);
      filled_ += static_cast<int64_t>(take);
      if (filled_ < c.length) continue;
      if (std::string digest = hash_.hexDigest(); digest != chunk::hex(c.digest))
        return unusable("bytes {}-{} are not the chunk the index lists", c.offset, c.end() - 1);
      filled_ = 0;
      ++next_;
    }
    return {};
  }

 private:
  const chunk::Index& index_;
  size_t next_;
  int64_t filled_ = 0;
  Sha256 hash_;
};

// The range's fetched middle, handed to feed as it arrives.
Error fetchMiddle(const Context& ctx, const Fetcher& fetch, const manifest::Entry& entry, const chunk::Range& range,
                  const std::function<Error(std::span<const char>)>& feed) {
  http::Request req = http::downloadRequest(ctx, entry.URL, fetch.stallTimeout, fetch.lowSpeed);
  const int64_t from = range.fetchOffset(), length = range.fetchLength();
  const std::string asked = fmt::format("bytes={}-{}", from, from + length - 1);
  req.headers.set("Range", asked);
  auto resp = fetch.client.send(req);
  if (!resp) return resp.error();
  http::Response& body = **resp;
  if (body.status() == 200) return unusable("the server ignores Range: 200 for {}", asked);
  if (body.status() != 206) return unusable("http {} for {}", body.status(), asked);
  auto answered = contentRange(body.headers());
  if (!answered || answered->start != from || answered->end != from + length ||
      (answered->total && *answered->total != entry.Size)) {
    return unusable("asked for {}, got 206 with Content-Range {}", asked, quote(body.headers().get("Content-Range")));
  }
  LimitReader capped(body, length);
  std::vector<char> buf(CopyBuffer);
  int64_t got = 0;
  for (;;) {
    auto n = capped.read(buf);
    if (!n) return n.error();
    if (*n == 0) break;
    if (Error err = feed({buf.data(), *n})) return err;
    got += static_cast<int64_t>(*n);
  }
  if (got != length) return errorf("range {} ended after {} of {} bytes", asked, got, length);
  return {};
}

// The middles of the ranges, fetched into the temporary file at their places by up to
// `streams` threads, ahead of the assembly that walks the file in order. The first failure
// stops the others; the destructor stops and joins them all.
class MiddleFetches {
 public:
  MiddleFetches(const Context& ctx, const Fetcher& fetch, const manifest::Entry& entry, const Prepared& p,
                files::TempFile& out, int streams)
      : fetch_(fetch), entry_(entry), p_(p), out_(out), done_(p.ranges.size()), errors_(p.ranges.size()) {
    auto [child, cancel] = withCancel(ctx);
    ctx_ = child;
    cancel_ = cancel;
    for (size_t k = 0; k < p.ranges.size(); ++k)
      if (p.ranges[k].fetchLength() > 0) jobs_.push_back(k);
    streams = std::clamp<int>(streams, 1, static_cast<int>(std::max<size_t>(jobs_.size(), 1)));
    for (int t = 0; t < streams; ++t) threads_.emplace_back([this] { run(); });
  }
  ~MiddleFetches() {
    cancel_();
    threads_.clear();  // joins
  }
  int streams() const { return static_cast<int>(threads_.size()); }

  // Waits until the middle of range k is in the file; why it is not, when it failed.
  Error wait(size_t k) {
    std::unique_lock lock(mu_);
    finished_.wait(lock, [&] { return done_[k]; });
    return errors_[k];
  }

 private:
  void run() {
    for (size_t i; (i = next_++) < jobs_.size();) {
      size_t k = jobs_[i];
      const chunk::Range& r = p_.ranges[k];
      int64_t at = r.fetchOffset();
      Error err = fetchMiddle(ctx_, fetch_, entry_, r, [&](std::span<const char> data) -> Error {
        Error written = writeAt(out_.fd(), out_.path(), data, at);
        at += static_cast<int64_t>(data.size());
        return written;
      });
      if (err) cancel_();
      {
        std::lock_guard lock(mu_);
        done_[k] = true;
        errors_[k] = err;
      }
      finished_.notify_all();
    }
  }

  const Fetcher& fetch_;
  const manifest::Entry& entry_;
  const Prepared& p_;
  files::TempFile& out_;
  Context ctx_;
  CancelFunc cancel_;
  std::vector<size_t> jobs_;  // the ranges with a middle, in file order
  std::atomic<size_t> next_{0};
  std::mutex mu_;
  std::condition_variable finished_;
  std::vector<bool> done_;
  std::vector<Error> errors_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// A range of the new file: its head and tail from the copies, its middle from the fetches,
// all of it checked chunk by chunk against the index.
Error assembleRange(const Prepared& p, size_t k, MiddleFetches& middles, Assembly& into) {
  const chunk::Range& range = p.ranges[k];
  ChunkCheck check(p.index, range);
  auto feed = [&](std::span<const char> data) -> Error {
    if (Error err = check.add(data)) return err;
    return into.add(data);
  };
  auto copy = [&](const chunk::Source& from) { return p.copies.list[static_cast<size_t>(from.copy)]; };
  if (range.head > 0)
    if (Error err = readLocal(copy(range.headFrom), range.headFrom.offset, range.head, feed)) return err;
  if (range.fetchLength() > 0) {
    if (Error err = middles.wait(k)) return err;
    if (Error err = into.readBack(range.fetchLength(), [&](std::span<const char> data) { return check.add(data); }))
      return err;
  }
  if (range.tail > 0)
    if (Error err = readLocal(copy(range.tailFrom), range.tailFrom.offset, range.tail, feed)) return err;
  return {};
}

// Puts the new file together in order: runs of local chunks copied, the ranges from their
// edges and their fetched middles.
Error assemble(const Context& ctx, const Prepared& p, MiddleFetches& middles, Assembly& into) {
  const auto& chunks = p.index.chunks;
  size_t nextRange = 0;
  for (size_t i = 0; i < chunks.size();) {
    if (nextRange < p.ranges.size() && p.ranges[nextRange].first == i) {
      if (Error err = assembleRange(p, nextRange, middles, into)) return err;
      i = p.ranges[nextRange++].last;
      continue;
    }
    // Neighbouring chunks that lie side by side in the same copy are copied in one go.
    const chunk::Source& from = p.sources[i];
    int64_t length = chunks[i].length;
    size_t j = i + 1;
    while (j < chunks.size() && p.sources[j].copy == from.copy && p.sources[j].offset == from.offset + length) {
      length += chunks[j++].length;
    }
    auto add = [&](std::span<const char> data) { return into.add(data); };
    if (Error err = readLocal(p.copies.list[static_cast<size_t>(from.copy)], from.offset, length, add)) return err;
    if (Error err = ctx.err()) return err;
    i = j;
  }
  return {};
}

// The new file is put together in order, so what a broken run wrote is the start of it: it
// becomes the partial download, which the next attempt or run keeps (as a copy to take
// chunks from, or to continue with a Range request) instead of fetching it again. A longer
// partial download already there is kept instead.
void keepAsPartial(files::TempFile& tmp, int64_t written, const std::string& target, const manifest::Entry& entry) {
  if (written <= 0) return;
  std::string partial = partialPath(target, entry.SHA256);
  auto existing = files::lstat(partial);
  if (existing && (!existing->isRegular || existing->size >= written)) return;
  // Ranges fetched ahead lie beyond the start; they are not in order yet.
  if (files::os::ftruncate(tmp.fd(), written) != 0) return;
  ignoreError(tmp.commit(partial), "without the partial download the next attempt fetches those chunks again");
}


}  // namespace

Result<ChunkPlan> planChunks(const Context& ctx, const Fetcher& fetch, const std::string& target,
                             const manifest::Entry& entry) {
  auto p = prepare(ctx, fetch, target, entry);
  if (!p) return Unexpected(p.error());
  return ChunkPlan{p->fetchBytes, p->index.size, static_cast<int64_t>(p->ranges.size())};
}

Error installFromChunks(const Context& ctx, const Fetcher& fetch, const std::string& target,
                        const manifest::Entry& entry) {
  auto p = prepare(ctx, fetch, target, entry);
  if (!p) return p.error();
  auto tmp = files::TempFile::create(files::parentDir(target), TempPattern, FileMode);
  if (!tmp) return tmp.error();
  Assembly into{*tmp, {}, 0};
  // The downloads the batch does not use now, borrowed for as long as the ranges take.
  const auto withMiddle = std::count_if(p->ranges.begin(), p->ranges.end(), [](const auto& r) { return r.fetchLength() > 0; });
  const int wanted = static_cast<int>(std::min<std::ptrdiff_t>(RangeStreams, withMiddle)) - 1;
  const int borrowed = fetch.slots && wanted > 0 ? fetch.slots->tryAcquire(wanted) : 0;
  Error err;
  {
    MiddleFetches middles(ctx, fetch, entry, *p, *tmp, 1 + borrowed);
    err = assemble(ctx, *p, middles, into);
  }
  if (fetch.slots && borrowed > 0) fetch.slots->release(borrowed);
  if (err) {
    // Not when the chunks are unusable: the whole file comes next, from the start.
    if (!is(err, ErrChunksUnusable)) keepAsPartial(*tmp, into.written, target, entry);
    return err;
  }
  if (into.written != entry.Size) return unusable("size mismatch: got {}, want {}", into.written, entry.Size);
  // Every chunk matched the index, so a wrong whole means a wrong index (or a copy that
  // changed while it was read).
  if (std::string digest = into.whole.hexDigest(); !digestEqual(digest, entry.SHA256))
    return unusable("hash mismatch: got {}, want {}", digest, entry.SHA256);
  if (fetch.note) {
    fetch.note(fmt::format("patch {}: {} of {} bytes fetched in {} range(s), the rest kept from the copy on disk",
                           entry.Path, p->fetchBytes, entry.Size, p->ranges.size()));
  }
  return tmp->commit(target);
}

}  // namespace quelta::patch
