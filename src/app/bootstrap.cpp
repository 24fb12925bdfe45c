#include <fcntl.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <thread>

#include "app/app.hpp"
#include "stage/stage.hpp"
#include "app/report.hpp"
#include "archive/extract.hpp"
#include "core/files.hpp"
#include "core/parallel.hpp"
#include "core/read_ahead.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "manifest/cache.hpp"
#include "patch/resume.hpp"
#include "patch/stream.hpp"

namespace quelta::app {

namespace {

using namespace std::chrono_literals;

constexpr int partConcurrency = 6;
constexpr int partAttempts = 3;
constexpr size_t partChunk = 256 * 1024;
constexpr auto downloadReportEvery = 200ms;
constexpr auto extractReportEvery = 150ms;
// The download's lead over the decoder in the stream mode: the network outruns decoding, so
// a little smooths the hand-over and more would only add to the decoder's 128 MiB window.
constexpr size_t streamAheadChunk = 256 * 1024;
constexpr size_t streamAheadChunks = 8;

// Counts what passes and reports (read, total) at most every 200 ms, and at the end of the
// data or on an error. It counts a stream's bytes only; the bootstrap makes its reports of them.
class progressReader : public Reader {
 public:
  progressReader(Reader& r, int64_t total, std::function<void(int64_t, int64_t)> onProgress)
      : r_(r), total_(total), onProgress_(std::move(onProgress)) {}

  Result<size_t> read(std::span<char> buf) override {
    auto n = r_.read(buf);
    if (n) read_ += static_cast<int64_t>(*n);
    bool ended = !n || *n == 0;
    if (onProgress_ && (ended || Clock::now() - last_ > downloadReportEvery)) {
      last_ = Clock::now();
      onProgress_(read_, total_);
    }
    return n;
  }

 private:
  Reader& r_;
  int64_t read_ = 0;
  int64_t total_;
  Clock::time_point last_{};
  std::function<void(int64_t, int64_t)> onProgress_;
};

// The part files one after another.
class ConcatReader : public Reader {
 public:
  explicit ConcatReader(std::vector<files::FileReader> parts) : parts_(std::move(parts)) {}
  Result<size_t> read(std::span<char> buf) override {
    while (index_ < parts_.size()) {
      auto n = parts_[index_].read(buf);
      if (!n || *n > 0) return n;
      ++index_;
    }
    return 0;
  }

 private:
  std::vector<files::FileReader> parts_;
  size_t index_ = 0;
};

// Passes on limit bytes; one more byte fails the read: a body longer than its stated size.
class SizeLimitReader : public Reader {
 public:
  SizeLimitReader(Reader& r, int64_t limit) : r_(r), left_(limit) {}
  Result<size_t> read(std::span<char> buf) override {
    int64_t want = std::min(static_cast<int64_t>(buf.size()), patch::saturatingAdd(left_, 1));
    auto n = r_.read(buf.first(static_cast<size_t>(want)));
    if (!n) return n;
    left_ -= static_cast<int64_t>(*n);
    if (left_ < 0) return Unexpected(Error::make("archive larger than its stated size"));
    return n;
  }

 private:
  Reader& r_;
  int64_t left_;
};

// What extraction may write: exactly the files that the comparison after it will judge.
// Anything else (a file the manifest does not list, one in a protected place, a seed file
// the player already has) would otherwise stay for good, so it is skipped and counted.
class ExtractFilter {
 public:
  ExtractFilter(const manifest::Manifest& m, const std::string& gameDir) : gameDir_(gameDir) {
    for (const auto& e : m.Files) listed_.insert(e.Path);
  }
  bool operator()(const std::string& rel) {
    bool write = listed_.contains(rel) && !protectedPath(rel) &&
                 !(manifest::seedFiles.contains(rel) && files::stat(files::joinManifestPath(gameDir_, rel)));
    if (!write) ++skipped;
    return write;
  }
  int64_t skipped = 0;

 private:
  const std::string& gameDir_;
  std::set<std::string, std::less<>> listed_;
};

}  // namespace

const manifest::Entry* clientEntry(const manifest::Manifest& m, const std::string& clientExe) {
  std::string exe = clientExe.empty() ? "Client.exe" : clientExe;
  for (const auto& e : m.Files) {
    if (equalFold(e.Path, exe)) return &e;
  }
  return nullptr;
}

bool installed(const std::string& gameDir, std::string_view client) {
  auto info = files::stat(files::joinManifestPath(gameDir, client));
  return info && !info->isDir && info->size > 0;
}

std::string partsFolderName(const manifest::Archive& archive) {
  bool hex = archive.SHA256.size() == 64 &&
             std::all_of(archive.SHA256.begin(), archive.SHA256.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  return hex ? ".dl-" + toLower(archive.SHA256) : "";
}

void removeStaleDownloads(const std::string& gameDir, std::string_view keep) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(gameDir, ec)) {
    std::error_code entryEc;
    std::string name = entry.path().filename().string();
    // Staging folders of the next version are stage::removeStale's to judge.
    if (name.starts_with(".dl-") && name != keep && stage::versionOf(name) == 0 && entry.is_directory(entryEc)) {
      std::filesystem::remove_all(entry.path(), entryEc);
    }
  }
}

namespace {

// The parts folder of this archive: the kept one of an earlier run (a real folder, not a link)
// or a new one; a new, uniquely named one for an archive without a digest. "" on failure.
std::string openPartsFolder(const std::string& gameDir, const manifest::Archive& archive) {
  std::string name = partsFolderName(archive);
  if (name.empty()) {
    std::string dir = files::join(gameDir, ".dl-XXXXXX");
    return ::mkdtemp(dir.data()) ? dir : "";
  }
  std::string dir = files::join(gameDir, name);
  if (auto info = files::lstat(dir); info && info->isDir) return dir;
  ignoreError(files::remove(dir), "a leftover that stays makes the mkdir below fail: the install goes file by file");
  return ::mkdir(dir.c_str(), 0700) == 0 ? dir : "";
}

// True when the part file already holds the part: its stated size and its digest.
bool partComplete(const std::string& path, const manifest::ArchivePart& part) {
  if (part.SHA256.empty() || part.Size <= 0) return false;
  auto info = files::lstat(path);
  if (!info || !info->isRegular || info->size != part.Size) return false;
  auto digest = manifest::HashFile(path);
  return digest && digestEqual(*digest, part.SHA256);
}

}  // namespace

int64_t App::bootstrap(const Context& ctx, const manifest::Manifest& m, const Progress& progress) {
  if (!m.Archive) return 0;
  // A manifest without the client would otherwise send every run through the whole archive.
  const manifest::Entry* client = clientEntry(m, Config.ClientExe);
  if (!client || installed(Config.GameDir, client->Path)) return 0;
  ExtractFilter filter(m, Config.GameDir);
  archive::Accept accept = std::ref(filter);  // the count stays in this one filter
  int64_t written = 0;
  if (!m.Archive->Parts.empty()) {
    written = bootstrapParts(ctx, m, accept, progress);
  } else if (!m.Archive->URL.empty()) {
    written = bootstrapStream(ctx, *m.Archive, accept, progress);
  }
  if (filter.skipped > 0) note("archive: skipped {} entries that the manifest does not install", filter.skipped);
  return written;
}

void App::noteArchiveFallback(std::string_view step, const Error& why) const {
  note("archive {} failed, installing file by file: {}", step, why);
}

int64_t App::bootstrapStream(const Context& ctx, const manifest::Archive& archive, const archive::Accept& accept,
                             const Progress& progress) {
  report(progress, message(sentences::DownloadingFiles, Phase::Downloading));
  auto [reqCtx, cancel] = withCancel(ctx);
  auto resp = Download->send(http::downloadRequest(reqCtx, archive.URL, DownloadStallLimit, Limits.lowSpeed));
  if (!resp || (*resp)->status() != 200) {
    cancel();
    noteArchiveFallback("download", resp ? Error::httpStatus(fmt::format("http {}", (*resp)->status()), (*resp)->status()) : resp.error());
    return 0;
  }

  std::atomic<int64_t> extracted = 0;
  SizeLimitReader sized(**resp, archive.Size > 0 ? archive.Size : INT64_MAX);
  progressReader counted(sized, archive.Size, [&](int64_t read, int64_t total) {
    report(progress, UpdateState{.Phase = Phase::Downloading, .Message = sentences::DownloadingFiles, .Files = extracted.load(), .Bytes = read, .TotalBytes = total});
  });
  Sha256 hash;
  HashingReader hashed(counted, hash);
  Error err;
  std::string digest;
  {
    // The download runs ahead on its own thread while this one decompresses and writes.
    ReadAheadReader ahead(hashed, streamAheadChunk, streamAheadChunks);
    err = archive::Extract(ctx, ahead, Config.GameDir, [&](const std::string&) { ++extracted; }, accept);
    if (!err) {
      // Whatever follows the end of the tar still belongs to the archive's digest.
      char sink[64 * 1024];
      for (auto n = ahead.read(sink); n && *n > 0; n = ahead.read(sink)) {
      }
    }
    cancel();
  }
  if (err) {
    noteArchiveFallback("download", err);
    report(progress, message(sentences::PreparingFiles));
    return extracted;
  }
  if (!archive.SHA256.empty() && !digestEqual(archive.SHA256, hash.hexDigest())) {
    report(progress, message(sentences::VerifyingFiles, Phase::Verifying));
  }
  return extracted;
}

int64_t App::bootstrapParts(const Context& ctx, const manifest::Manifest& m, const archive::Accept& accept,
                            const Progress& progress) {
  const auto& archive = *m.Archive;
  const std::string& gameDir = Config.GameDir;
  removeStaleDownloads(gameDir, partsFolderName(archive));
  std::string dlDir = openPartsFolder(gameDir, archive);
  if (dlDir.empty()) return 0;
  // The parts stay when their download did not finish, for the next run of this archive.
  files::RemoveOnExit removeDir{dlDir};

  report(progress, UpdateState{.Phase = Phase::Downloading, .Message = sentences::DownloadingFiles, .TotalBytes = archive.Size});
  std::atomic<int64_t> counter = 0;
  std::vector<std::string> paths(archive.Parts.size());
  Error err;
  {
    std::jthread ticker([&](std::stop_token st) {
      std::mutex waitMu;
      std::condition_variable_any cv;
      std::unique_lock lock(waitMu);
      while (!cv.wait_for(lock, st, downloadReportEvery, [] { return false; })) {
        if (st.stop_requested()) return;
        report(progress, UpdateState{.Phase = Phase::Downloading, .Message = sentences::DownloadingFiles, .Bytes = counter.load(), .TotalBytes = archive.Size});
      }
    });
    err = runTasks(ctx, archive.Parts.size(), partConcurrency, [&](const Context& dlCtx, size_t i) -> Error {
      const auto& part = archive.Parts[i];
      std::string path = files::join(dlDir, fmt::format("part-{:05d}", i));
      if (partComplete(path, part)) {
        counter += part.Size;
        paths[i] = path;
        return {};
      }
      if (Error err = downloadPartRetrying(dlCtx, part.URL, part.SHA256, part.Size, counter, path)) return err;
      paths[i] = path;
      return {};
    });
    ticker.request_stop();
  }
  if (err) {
    if (!partsFolderName(archive).empty()) removeDir.keep();
    noteArchiveFallback("download", err);
    report(progress, message(sentences::PreparingFiles));
    return 0;
  }

  std::vector<files::FileReader> readers;
  for (const auto& path : paths) {
    auto r = path.empty() ? Result<files::FileReader>(Unexpected(Error::make("part missing")))
                          : files::FileReader::open(path);
    if (!r) {
      report(progress, message(sentences::PreparingFiles));
      return 0;
    }
    readers.push_back(std::move(*r));
  }
  ConcatReader joined(std::move(readers));

  const int64_t totalFiles = static_cast<int64_t>(m.Files.size());
  report(progress, UpdateState{.Phase = Phase::Extracting, .Message = sentences::Installing, .TotalFiles = totalFiles});
  int64_t count = 0;
  auto last = Clock::now();
  err = archive::Extract(ctx, joined, gameDir, [&](const std::string&) {
    ++count;
    if (Clock::now() - last >= extractReportEvery) {
      last = Clock::now();
      report(progress, UpdateState{.Phase = Phase::Extracting, .Message = sentences::Installing, .Files = count, .TotalFiles = totalFiles});
    }
  }, accept);
  if (err) {
    noteArchiveFallback("extraction", err);
    report(progress, message(sentences::PreparingFiles));
    return count;
  }
  report(progress, UpdateState{.Phase = Phase::Extracting, .Message = sentences::Installing, .Files = count, .TotalFiles = totalFiles});
  return count;
}

Error App::downloadPartRetrying(const Context& ctx, const std::string& url, const std::string& digest,
                                int64_t size, std::atomic<int64_t>& counter, const std::string& path) {
  Error err;
  patch::Resume resume;
  for (int attempt = 1; attempt <= partAttempts; ++attempt) {
    PartCounter bytes{counter};
    err = downloadPart(ctx, url, digest, size, bytes, path, resume);
    if (!err) return {};
    // The same rule as the file installs, whose retries also end once the batch is cancelled.
    if (ctx.done() || !http::retryable(err)) return err;
    // A failed attempt's bytes come back off the shared count; the neighbours' stay.
    counter -= bytes.attempt;
    note("part {} attempt {}/{}: {}", url, attempt, partAttempts, err);
  }
  return err;
}

namespace {

Error emptyPart(int fd, const std::string& path) {
  if (::ftruncate(fd, 0) != 0) return Error::system(errno, "truncate", path);
  return {};
}

// The part file at path, for continuing: a regular file of this one name (anything else in
// its place, a link or a second name of some other file, is removed first, so that nothing
// is written through it), emptied when it holds the part's stated size or more.
Result<files::Fd> openPartFile(const std::string& path, int64_t size, int64_t& have) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) {
    if (Error err = files::remove(path)) return Unexpected(err);
  }
  files::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return Unexpected(Error::system(errno, "open", path));
  if (::fstat(fd.get(), &st) != 0) return Unexpected(Error::system(errno, "stat", path));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return Unexpected(errorf("{}: not a file of its own", path));
  have = st.st_size;
  // A part of its full size (or more) that is here was not found complete: its bytes are
  // wrong, or there is no digest to tell.
  if (size > 0 && have >= size) {
    if (Error err = emptyPart(fd.get(), path)) return Unexpected(err);
    have = 0;
  }
  return fd;
}

}  // namespace

Error App::downloadPart(const Context& ctx, const std::string& url, const std::string& digest, int64_t size,
                        PartCounter& counter, const std::string& path, patch::Resume& resume) {
  int64_t have = 0;
  auto opened = openPartFile(path, size, have);
  if (!opened) return opened.error();
  files::Fd& fd = *opened;
  Sha256 hash;
  if (Error err = patch::hashPrefix(fd.get(), path, have, hash)) return err;
  counter.add(have);

  auto sent = patch::sendFrom(*Download, http::downloadRequest(ctx, url, DownloadStallLimit, Limits.lowSpeed), have, size,
                              resume);
  if (!sent) return sent.error();
  if (sent->refusedRange) {
    note("part {}: asked for the bytes from {} on, got 206 with Content-Range {}; downloading the whole part", url,
         have, quote(*sent->refusedRange));
  }
  using Body = patch::Continued::Body;
  int status = sent->response->status();
  // A whole answer replaces what is held; so does a 416 (the server has no bytes after these),
  // for the next attempt.
  if (sent->body == Body::Whole || status == 416) {
    if (Error err = emptyPart(fd.get(), path)) return err;
    counter.add(-have);
    have = 0;
    hash = Sha256();
  }
  if (sent->body == Body::Other) return Error::httpStatus(fmt::format("http {}", status), status);
  if (::lseek(fd.get(), have, SEEK_SET) < 0) return Error::system(errno, "seek", path);
  files::FdWriter file(fd.get(), path);
  // A stated size bounds the part (one byte more already fails it); without one, the free
  // space does.
  patch::ReserveWriter out(file, fd.get(), size > 0 ? 0 : Limits.freeSpaceReserve);
  LimitReader body(*sent->response, size > 0 ? patch::saturatingAdd(size - have, 1) : INT64_MAX);
  int64_t received = have;
  std::vector<char> buf(partChunk);
  while (true) {
    auto n = body.read(buf);
    // A broken transfer keeps what arrived, for the next attempt or run to go on from.
    if (!n) return n.error();
    if (*n == 0) break;
    std::span<const char> chunk(buf.data(), *n);
    if (Error err = out.write(chunk)) return err;
    hash.update(chunk);
    counter.add(static_cast<int64_t>(*n));
    received += static_cast<int64_t>(*n);
  }
  // The whole answer came, so its bytes are wrong: the next attempt starts over.
  Error wrong;
  if (size > 0 && received != size) {
    wrong = errorf("part {}: size mismatch: got {}, want {}", url, received, size);
  } else if (!digest.empty() && !digestEqual(digest, hash.hexDigest())) {
    wrong = errorf("part {}: hash mismatch", url);
  }
  if (wrong) {
    if (Error err = emptyPart(fd.get(), path)) return err;
    return wrong;
  }
  return fd.close();
}

}  // namespace quelta::app
