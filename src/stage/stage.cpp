/*
 * Prepares the files of an announced next version in a staging folder inside the game folder, and
 * later moves them over the live ones. A manifest, fetched or stored, has to match the
 * announcement before it is used; changedEntries then narrows the work to files that differ.
 * linkBases hard-links old live files into staging as a base for patching, so measure and ready
 * treat a link count above one as not yet staged. take verifies and renames file by file and
 * returns just the entries it moved.
 */
#include "stage/stage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>

#include "core/env.hpp"
#include "core/io.hpp"
#include "core/parallel.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "manifest/cache.hpp"
#include "patch/install.hpp"
#include "patch/patch.hpp"

namespace quelta::stage {

const Error ErrBadNext = Error::make("next version unusable", Category::BadManifest);
const Error ErrStagingBusy = Error::make("the next version is being pre-loaded already", Category::Busy);

namespace {

namespace fs = std::filesystem;

// The switch reads this many staged files at once.
constexpr int takeConcurrency = 4;

Error badNext(std::string text) { return Error::ofType(ErrBadNext, "next version unusable: " + text, {}); }

std::string lowerDigest(std::string_view digest) { return toLower(digest); }

// A staged path with more than one link is a live file linked there by linkBases: the old
// version waiting to be patched, not a staged file.
bool linked(const std::string& staged) {
  // lstat looks at the path itself, not at a link's target; a path that is missing counts as not
  // linked.
  struct stat st {};
  return ::lstat(staged.c_str(), &st) == 0 && st.st_nlink > 1;
}

}  // namespace

std::string folderName(int64_t version) { return fmt::format("{}{}", FolderPrefix, version); }

// Returns 0 for a name that is no staging folder, and removeStale leaves such entries alone.
int64_t versionOf(std::string_view name) {
  if (!name.starts_with(FolderPrefix)) return 0;
  std::string_view digits = name.substr(FolderPrefix.size());
  // 18 digits fit an int64_t, whose largest value has 19, so the parse below cannot overflow.
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return parseInt(digits).value_or(0);
}

std::string folderOf(const std::string& gameDir, int64_t version) { return files::join(gameDir, folderName(version)); }
std::string filesOf(const std::string& stagingDir) { return files::join(stagingDir, "files"); }
std::string manifestOf(const std::string& stagingDir) { return files::join(stagingDir, "manifest.json"); }

void removeStale(const std::string& gameDir, const std::vector<int64_t>& keep) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(gameDir, ec)) {
    int64_t version = versionOf(entry.path().filename().string());
    if (version == 0 || std::find(keep.begin(), keep.end(), version) != keep.end()) continue;
    std::error_code entryEc;
    if (entry.is_symlink(entryEc)) {
      fs::remove(entry.path(), entryEc);  // the link only, never what it points to
    } else if (entry.is_directory(entryEc)) {
      fs::remove_all(entry.path(), entryEc);
    }
  }
}

// Path and digest are compared as a pair, so a file that moved to another path counts as changed,
// and one that next no longer lists does not show up. Digests are lowered because the set compares
// exact bytes.
std::vector<manifest::Entry> changedEntries(const std::vector<manifest::Entry>& current,
                                            const std::vector<manifest::Entry>& next) {
  std::set<std::pair<std::string, std::string>, std::less<>> listed;
  for (const auto& e : current) listed.emplace(e.Path, lowerDigest(e.SHA256));
  std::vector<manifest::Entry> changed;
  for (const auto& e : next) {
    if (!listed.contains(std::pair{e.Path, lowerDigest(e.SHA256)})) changed.push_back(e);
  }
  return changed;
}

Result<manifest::Manifest> checkNext(std::string_view document, const manifest::NextVersion& announced,
                                     int64_t currentVersion) {
  if (announced.Version <= currentVersion)
    return Unexpected(badNext(fmt::format("version {} is not newer than the current version {}", announced.Version, currentVersion)));
  // A size of 0 or less is not compared here; the digest still has to match.
  if (announced.Size > 0 && static_cast<int64_t>(document.size()) != announced.Size)
    return Unexpected(badNext(fmt::format("manifest of {} bytes where {} were announced", document.size(), announced.Size)));
  std::string digest = sha256Hex(document);
  if (!equalFold(digest, announced.SHA256))
    return Unexpected(badNext(fmt::format("manifest digest {} where {} was announced", digest, announced.SHA256)));
  auto m = manifest::ParseValid(document);
  if (!m) return Unexpected(Error::ofType(ErrBadNext, "next version unusable: " + m.error().text(), m.error()));
  // The matching digest proves these are the announced bytes, not that the version written in them
  // agrees with the announcement.
  if (m->Version != announced.Version)
    return Unexpected(badNext(fmt::format("manifest of version {} where {} was announced", m->Version, announced.Version)));
  return m;
}

Result<std::pair<manifest::Manifest, std::string>> fetchNext(const Context& ctx, const http::Client& client,
                                                             const manifest::NextVersion& announced,
                                                             int64_t currentVersion, int64_t maxBytes) {
  // checkNext would let a missing size pass. It is required here because it also limits how much
  // of the answer is read.
  if (announced.SHA256.empty() || announced.Size <= 0)
    return Unexpected(badNext("the announcement names no digest and size for its manifest"));
  if (announced.Size > maxBytes)
    return Unexpected(badNext(fmt::format("a manifest of {} bytes is announced, more than the {} a manifest may have",
                                          announced.Size, maxBytes)));
  http::Request req = http::downloadRequest(ctx, announced.URL, patch::DefaultStallTimeout, std::nullopt);
  auto resp = client.send(req);
  if (!resp) return Unexpected(Error::wrap(resp.error(), "fetch next manifest"));
  int status = (*resp)->status();
  if (status != 200)
    return Unexpected(Error::httpStatus(fmt::format("fetch next manifest: http {}", status), status));
  // One byte past the announced size tells a longer document from one of exactly that size.
  auto body = readAll(**resp, announced.Size + 1);
  if (!body) return Unexpected(Error::wrap(body.error(), "fetch next manifest"));
  auto m = checkNext(*body, announced, currentVersion);
  if (!m) return Unexpected(m.error());
  // The raw text goes back with the parsed manifest: storing exactly these bytes lets storedNext
  // check the same digest again.
  return std::pair{std::move(*m), std::move(*body)};
}

Result<manifest::Manifest> storedNext(const std::string& stagingDir, const manifest::NextVersion& announced,
                                      int64_t currentVersion) {
  auto text = files::readFile(manifestOf(stagingDir), announced.Size > 0 ? announced.Size + 1 : INT64_MAX);
  if (!text) return Unexpected(text.error());
  // The stored copy is held against the present announcement, so one left from an announcement
  // with another digest is refused.
  return checkNext(*text, announced, currentVersion);
}

// Judges by type and size without reading contents; the digest is left to ready. A 100-byte entry
// with a 40-byte partial file adds 100 to totalBytes, 40 to bytes and nothing to files.
Amount measure(const std::string& filesDir, const std::vector<manifest::Entry>& entries) {
  Amount amount;
  for (const auto& e : entries) {
    const int64_t size = std::max<int64_t>(e.Size, 0);
    amount.totalFiles++;
    amount.totalBytes += size;
    std::string staged = files::joinManifestPath(filesDir, e.Path);
    if (auto info = files::lstat(staged); info && info->isRegular && (e.Size <= 0 || info->size == e.Size)) {
      // The old version may happen to have the new size; counting it would show work as done that
      // is still ahead.
      if (linked(staged)) continue;
      amount.files++;
      amount.bytes += size;
      continue;
    }
    // The partial file counts for no more than the entry's size, so bytes cannot pass totalBytes.
    if (auto partial = files::lstat(patch::partialPath(staged, e.SHA256)); partial && partial->isRegular)
      amount.bytes += std::min(partial->size, size);
  }
  return amount;
}

void prune(const std::string& filesDir, const std::vector<manifest::Entry>& entries) {
  std::set<std::string, std::less<>> listed;
  for (const auto& e : entries) listed.insert(e.Path);
  std::error_code ec;
  // Collected first and removed after the walk, because it is unspecified whether a directory
  // iterator still sees entries deleted under it.
  std::vector<fs::path> doomed;
  for (auto it = fs::recursive_directory_iterator(filesDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code typeEc;
    // Real folders stay, even when they end up empty. A link to a folder is handled like a file,
    // so only the link is removed.
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) continue;
    std::string rel = it->path().lexically_relative(filesDir).generic_string();
    std::string name = files::baseName(rel);
    // A partial download is not listed under its own name and is recognised by that name;
    // otherwise a prune would discard the bytes measure counts.
    if (listed.contains(rel) || rel == manifest::cacheFileName || !patch::partialDigest(name).empty()) continue;
    doomed.push_back(it->path());
  }
  for (const auto& path : doomed) fs::remove(path, ec);
}

void linkBases(const std::string& gameDir, const std::string& filesDir, const std::vector<manifest::Entry>& todo) {
  for (const auto& e : todo) {
    // Without deltas or chunks there is nothing to build on an old version, so the link would
    // serve no purpose.
    if (e.Deltas.empty() && !e.Chunks) continue;
    std::string live = files::joinManifestPath(gameDir, e.Path);
    std::string staged = files::joinManifestPath(filesDir, e.Path);
    auto info = files::lstat(live);
    // A path that already exists in staging is left as it is, be it a finished file or an earlier
    // link.
    if (!info || !info->isRegular || files::lstat(staged)) continue;
    if (files::mkdirAll(files::parentDir(staged))) continue;
    if (::link(live.c_str(), staged.c_str()) != 0)
      ignoreError(Error::system(errno, "link", staged), "the file is fetched without the old version to build on");
  }
}

bool ready(const Context& ctx, const std::string& filesDir, const manifest::Entry& entry) {
  std::string staged = files::joinManifestPath(filesDir, entry.Path);
  auto info = files::lstat(staged);
  // The cheap tests spare the hashing. The link test matters for take as well: renaming one name
  // of a file onto another name of the same file does nothing yet reports success, so the entry
  // would count as moved.
  if (!info || !info->isRegular || (entry.Size > 0 && info->size != entry.Size) || linked(staged)) return false;
  auto digest = manifest::HashFile(ctx, staged);
  return digest && equalFold(*digest, entry.SHA256);
}

Result<std::vector<manifest::Entry>> take(const Context& ctx, const std::string& gameDir, const std::string& filesDir,
                                          const std::vector<manifest::Entry>& entries) {
  std::mutex mu;
  std::vector<manifest::Entry> taken;
  // Tests stop a switch after this many files to kill it there (the process stops itself).
  const auto stopAfter = static_cast<size_t>(std::max<int64_t>(0, parseInt(envValue("QUELTA_TEST_STOP_SWITCH_AFTER")).value_or(0)));
  Error err = runTasks(ctx, entries.size(), takeConcurrency, [&](const Context& c, size_t i) -> Error {
    const manifest::Entry& e = entries[i];
    std::string staged = files::joinManifestPath(filesDir, e.Path);
    std::string live = files::joinManifestPath(gameDir, e.Path);
    // A file that is not ready is no failure: it is left out of taken and the others go on. A
    // cancelled hash also makes ready return false, so the context is asked to tell the two apart.
    if (!ready(c, filesDir, e)) return c.done() ? c.err() : Error();
    // The mode is set while the file is still in staging, so the live path receives it complete in
    // one rename. An Error is true when it holds a failure, and the entry is then skipped.
    if (patch::applyMode(staged, e)) return {};
    if (files::mkdirAll(files::parentDir(live))) return {};
    if (::rename(staged.c_str(), live.c_str()) != 0) return {};
    // Tasks run at the same time and share taken, whose order is therefore that of completion, not
    // of entries.
    std::lock_guard lock(mu);
    taken.push_back(e);
    // taken holds at least one entry here, so the default of 0 never matches.
    if (taken.size() == stopAfter) ::raise(SIGSTOP);
    return {};
  });
  if (err) return Unexpected(err);
  return taken;
}

// Probes with a shared lock, which an exclusive holder blocks but another probe does not. A lock
// file that cannot be opened counts as not busy. The probe's lock is released at once, so the
// answer describes only the moment of the call.
bool folderBusy(const std::string& gameDir) {
  std::string path = files::join(files::join(gameDir, "reslauncher"), ".lock");
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd.get(), LOCK_UN);
  return false;
}

// The lock belongs to the open descriptor that the returned Lock owns. The kernel drops it when
// the descriptor is closed, also when the process dies, so a leftover ".lock" file blocks nobody.
// O_CLOEXEC keeps programs started meanwhile from holding it on.
Result<Lock> Lock::take(const std::string& stagingDir) {
  std::string path = files::join(stagingDir, ".lock");
  files::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return Unexpected(Error::system(errno, "open", path));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Unexpected(Error::ofType(ErrStagingBusy, ErrStagingBusy.text(), {}));
    return Unexpected(Error::system(errno, "lock", path));
  }
  return Lock(std::move(fd));
}

}  // namespace quelta::stage
