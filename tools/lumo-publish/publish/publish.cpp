/*
 * Builds a complete tree in a staging folder beside the output and puts it in the output's place
 * as the last step, so a run that fails or is cancelled before then leaves the old tree in place.
 * Publish checks options and output; Run then stores pack and game files by digest, makes deltas
 * from older files, builds the archive, writes the manifest and signs. The steps pass on manifest
 * entries in the order of the scanned sources and count into a shared summary. For a next version,
 * the current tree is linked in first and its manifest gets an announcement.
 */
#include "publish/publish.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/files.hpp"
#include "core/parallel.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "manifest/manifest.hpp"
#include "publish/steps.hpp"

namespace quelta::publish {

const Error ErrInvalidPath = Error::make("path not allowed in a manifest");
const Error ErrPathClash = Error::make("paths clash");
const Error ErrUnsupportedFile = Error::make("unsupported file type");
const Error ErrNotATree = Error::make("not a published tree");
const Error ErrBadOption = Error::make("bad option");

namespace {

using namespace detail;
namespace fs = std::filesystem;

constexpr std::string_view manifestName = "manifest.json";

template <class... Args>
Error badOption(fmt::format_string<Args...> format, Args&&... args) {
  return Error::wrapping(fmt::format(format, std::forward<Args>(args)...), ErrBadOption);
}

bool validPackId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// True when path is folder itself or lies below it, both made absolute with their links resolved.
bool within(const std::string& path, const std::string& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  // lexically_relative gives "." for the same folder and a path starting with ".." for one
  // outside. Against /g/v2, /g/v2/tree gives "tree" and counts as within; /g/tree gives "../tree"
  // and does not.
  auto rel = p.lexically_relative(f);
  return !rel.empty() && *rel.begin() != "..";
}

// "YYYY-MM-DDTHH:MM:SSZ" with digits where the pattern has them.
bool validTime(std::string_view t) {
  constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
  if (t.size() != pattern.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (pattern[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != pattern[i]) return false;
  }
  return true;
}

Error checkOptions(const Options& o) {
  if (o.out.empty()) return badOption("no output folder given");
  if (o.game.empty()) return badOption("no game folder given");
  if (o.version < 1) return badOption("version {}: must be 1 or more", o.version);
  std::string_view base = o.baseUrl;
  std::string lower = toLower(base);
  // Only the comparison ignores case; the rest is cut from the text as given, which has the same
  // length. Later steps append paths such as /files/DIGEST, and a '?' or '#' in the base would
  // turn them into part of a query or fragment.
  std::string_view rest = lower.starts_with("https://") ? base.substr(8) : lower.starts_with("http://") ? base.substr(7) : "";
  if (rest.empty() || rest.front() == '/' || base.find_first_of(" \t\r\n\"\\?#") != std::string_view::npos)
    return badOption("base URL {}: want an absolute http:// or https:// address", quote(base));
  if (o.parts < 0 || o.parts > 9999) return badOption("parts {}: want 0 to 9999", o.parts);
  if (o.memoryBudget < 0) return badOption("memory budget {}: want a size of 1 byte or more", o.memoryBudget);
  if (o.zstdLevel < 1 || o.zstdLevel > 22) return badOption("zstd level {}: want 1 to 22", o.zstdLevel);
  // Version 0 stands for a folder given without one and is not compared.
  for (const auto& p : o.previous)
    if (p.version != 0 && p.version >= o.version)
      return badOption("previous version {} of {} is not older than version {}", p.version, p.folder, o.version);
  // Checked here because deltas() passes over files it cannot find: a mistyped folder would
  // otherwise just give no deltas.
  for (const auto& p : o.previous) {
    auto info = files::stat(p.folder);
    if (!info || !info->isDir) return badOption("previous folder {}: no such folder", p.folder);
  }
  // The output would be published as part of the game the next time.
  if (within(o.out, o.game)) return badOption("output {} is inside the game folder {}", o.out, o.game);
  if (!o.releaseAt.empty() && !o.next) return badOption("a release time is given only with --next");
  if (!o.releaseAt.empty() && !validTime(o.releaseAt))
    return badOption("release time {}: want YYYY-MM-DDTHH:MM:SSZ", quote(o.releaseAt));
  std::set<std::string> ids;
  for (const auto& p : o.packs) {
    if (!validPackId(p.id)) return badOption("pack id {}: want 1 to 64 of a-z, 0-9, - and _", quote(p.id));
    if (!ids.insert(p.id).second) return badOption("pack id {} given twice", quote(p.id));
  }
  return {};
}

// The tree a next version joins: it must hold the current version's manifest.
Result<manifest::Manifest> currentOf(const Options& o) {
  // Publish calls this before it makes the staging folder, to fail early, and run() calls it again
  // for the manifest it works on. An equal version is refused as well as an older one.
  auto text = files::readFile(files::join(o.out, std::string(manifestName)));
  if (!text)
    return Unexpected(Error::wrapping(
        fmt::format("output {} holds no published tree for the next version to join (no manifest.json)", o.out), ErrNotATree));
  auto current = manifest::Parse(*text);
  if (!current) return Unexpected(wrapf(current.error(), "{}", files::join(o.out, std::string(manifestName))));
  if (current->Version >= o.version)
    return Unexpected(badOption("next version {} is not newer than the current version {} in {}", o.version,
                                current->Version, o.out));
  return current;
}

// Puts hard links to the current tree's content into staging (copies where links fail), but
// the documents the new tree writes anew: the manifests and the signed documents.
Error linkCurrentTree(const std::string& tree, const std::string& staging) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(tree).generic_string();
    std::string name = files::baseName(rel);
    // Only names at the top of the tree are left out, as rel equals name just there. This also
    // drops the manifest-N.json of a next version announced earlier, so the new tree holds only
    // the one being published now.
    if (rel == name && name.starts_with("manifest") && name.ends_with(".json")) continue;
    if (rel == "release.json" || rel == "timestamp.json") continue;
    fs::path to = fs::path(staging) / rel;
    std::error_code itemEc;
    if (it->is_directory(itemEc)) {
      fs::create_directories(to, itemEc);
    } else if (it->is_regular_file(itemEc) && !it->is_symlink(itemEc)) {
      // A hard link shares its data with the live tree, so a linked file must be replaced or
      // removed, never written in place.
      fs::create_hard_link(it->path(), to, itemEc);
      if (itemEc) {
        itemEc.clear();
        fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, itemEc);
      }
    }
    if (itemEc) return Error::fromCode(itemEc, "link", to.string());
  }
  if (ec) return Error::fromCode(ec, "read", tree);
  return {};
}

// The output may be replaced only when it is absent, empty or a tree written here before.
Error checkOutput(const std::string& out) {
  std::error_code ec;
  // symlink_status does not follow links, so an output that is itself a symbolic link is refused
  // as not a folder.
  auto status = fs::symlink_status(out, ec);
  if (ec || !fs::exists(status)) return {};
  if (!fs::is_directory(status))
    return Error::wrapping(fmt::format("output {} is not a folder", out), ErrNotATree);
  // This keeps a mistyped --out from replacing an unrelated folder: one with something in it must
  // hold a manifest.json.
  if (fs::is_empty(out, ec) || files::exists(files::join(out, "manifest.json"))) return {};
  return Error::wrapping(fmt::format("output {} is not a published tree (no manifest.json), not replacing it", out),
                         ErrNotATree);
}

// A new hidden folder beside the output, removed again unless it became the output.
class Staging {
 public:
  static Result<Staging> create(const std::string& out) {
    std::string parent = files::parentDir(out);
    if (auto err = files::mkdirAll(parent)) return Unexpected(err);
    // For the output srv/tree the folder is srv/.tree.publish- and six characters, which mkdtemp
    // writes over the X's in pattern. mkdtemp makes it with mode 0700, so it is then opened to
    // 0755 for others, such as a web server, to read.
    std::string pattern = files::join(parent, "." + files::baseName(out) + ".publish-XXXXXX");
    if (!::mkdtemp(pattern.data())) return Unexpected(Error::system(errno, "create", pattern));
    ::chmod(pattern.c_str(), 0755);
    // Owned by s from here on, so a failure in the loop below also removes the folder.
    Staging s(pattern);
    for (const char* sub : {"files", "deltas", "archive", "chunks"})
      if (auto err = files::mkdirAll(files::join(pattern, sub))) return Unexpected(err);
    return s;
  }
  const std::string& path() const { return removal_.path(); }
  std::string sub(std::string_view name) const { return files::join(path(), name); }
  void release() { removal_.keep(); }

 private:
  explicit Staging(std::string path) : removal_(std::move(path)) {}
  files::RemoveOnExit removal_;
};

// State and steps of one run. It is filled by position in Publish, so the order of the fields
// matters, and it holds only a reference to the options, which must outlive it.
struct Run {
  const Options& o;
  std::string base;  // baseUrl without a trailing slash
  int jobs;
  int deltaJobs;
  int64_t memoryBudget;
  Staging staging;
  Summary summary;
  // The current version's manifest, when this run publishes the next version beside it.
  std::optional<manifest::Manifest> current;

  void note(std::string_view line) const {
    if (o.onNote) o.onNote(line);
  }
  std::string url(std::string_view rel) const { return base + "/" + std::string(rel); }

  // The launcher finds the game installed by its client executable, compared ignoring case.
  void warnWithoutClient(const std::vector<SourceFile>& sources) {
    const std::string& client = o.client.empty() ? std::string(DefaultClient) : o.client;
    bool found = std::any_of(sources.begin(), sources.end(), [&](const SourceFile& f) { return equalFold(f.path, client); });
    if (found) return;
    summary.warnings.push_back(fmt::format("the game folder {} has no {}: the launcher will not find the game installed",
                                           o.game, client));
  }

  Result<std::vector<manifest::Entry>> store(const std::vector<SourceFile>& sources) {
    // Sized up front so that each parallel task writes just its own slot: no lock is needed, and
    // entries[i] belongs to sources[i], on which archive() relies.
    std::vector<manifest::Entry> entries(sources.size());
    auto err = runTasks(o.ctx, sources.size(), jobs, [&](const Context&, size_t i) -> Error {
      auto stored = storeFile(sources[i].full, staging.sub("files"));
      if (!stored) return stored.error();
      entries[i] = {sources[i].path, stored->sha256, stored->size, url("files/" + stored->sha256), {},
                    sources[i].executable ? "0755" : "0644", std::nullopt};
      return chunkIndex(entries[i]);
    });
    if (err) return Unexpected(err);
    // Counted after the tasks have ended, because several of them changing the summary at once
    // would be a data race.
    for (const auto& e : entries) summary.chunkIndexes += e.Chunks ? 1 : 0;
    return entries;
  }

  // A large file's chunk index, stored by the file's digest and named from its entry.
  Error chunkIndex(manifest::Entry& entry) const {
    // A size equal to the minimum gets an index. The file is read back from staging, so storeFile
    // must have put it there first.
    if (o.chunkMinSize <= 0 || entry.Size < o.chunkMinSize) return {};
    auto written = writeChunkIndex(staging.sub("files/" + entry.SHA256), entry.SHA256, staging.sub("chunks"), o.ctx);
    if (!written) return written.error();
    entry.Chunks = manifest::ChunkIndexRef{url("chunks/" + files::baseName(written->file)), written->sha256, written->size,
                                           url("chunks/" + entry.SHA256 + ".blk")};
    return {};
  }

  // A delta between the same two digests that the tree already holds (it was published with
  // this version as the next one, or with an earlier run) is the same patch: it is taken over
  // instead of made again. The tree's file is linked, never written through.
  bool reused(const std::string& rel) const {
    // With --next the patch may already be in staging through linkCurrentTree; otherwise it is
    // looked for in the tree at the output. Both digests are in the name, which ties the patch to
    // its old and new content. A failed link only means that bsdiff runs.
    std::string patch = staging.sub(rel);
    if (auto info = files::lstat(patch); info && info->isRegular) return true;
    std::string published = files::join(o.out, rel);
    auto info = files::lstat(published);
    if (!info || !info->isRegular) return false;
    std::error_code ec;
    fs::create_hard_link(published, patch, ec);
    if (ec) return false;
    return true;
  }

  // The first entry of m (packs included) at path.
  static const manifest::Entry* entryOf(const manifest::Manifest& m, const std::string& path) {
    for (const auto& e : m.Files)
      if (e.Path == path) return &e;
    for (const auto& pack : m.Optional)
      for (const auto& e : pack.Files)
        if (e.Path == path) return &e;
    return nullptr;
  }

  // The current manifest, naming the next version's manifest (doc, written as name).
  Error announce(const std::string& doc, const std::string& name) {
    // doc must be the exact bytes written to disk, final newline included, since its digest and
    // size go into the announcement. Any earlier announcement in the current manifest is
    // overwritten.
    current->Next = manifest::NextVersion{o.version, url(name), sha256Hex(doc), static_cast<int64_t>(doc.size()), o.releaseAt};
    auto text = current->Bytes();
    if (!text) return text.error();
    return files::writeAtomic(staging.sub(manifestName), *text + "\n", ".manifest-*.tmp", files::Sync::Now);
  }

  // Deltas from each previous version's file at the same path, where bsdiff makes one smaller
  // than the whole file.
  Error deltas(std::vector<manifest::Entry>& entries) {
    struct Candidate {
      size_t entry;
      std::string oldFile;
      int64_t oldSize;
      std::string from;  // its digest
    };
    std::vector<Candidate> candidates;
    for (const auto& prev : o.previous) {
      for (size_t i = 0; i < entries.size(); ++i) {
        std::string oldFile = files::joinManifestPath(prev.folder, entries[i].Path);
        auto info = files::lstat(oldFile);
        if (!info || !info->isRegular) continue;
        // The bsdiff tool cannot read an empty file, and a patch from or to nothing saves nothing.
        if (info->size == 0 || entries[i].Size == 0) continue;
        if (info->size > o.deltaMaxSize || entries[i].Size > o.deltaMaxSize) continue;
        candidates.push_back({i, oldFile, info->size, ""});
      }
    }
    // Without --next, current is empty and the loop does nothing. With it, the old files come from
    // staging, where linkCurrentTree has put them, so no folder of the current version is needed.
    for (size_t i = 0; current && i < entries.size(); ++i) {
      const manifest::Entry* old = entryOf(*current, entries[i].Path);
      if (!old || old->Size <= 0 || entries[i].Size == 0) continue;
      if (old->Size > o.deltaMaxSize || entries[i].Size > o.deltaMaxSize) continue;
      std::string oldFile = staging.sub("files/" + toLower(old->SHA256));
      if (auto info = files::lstat(oldFile); info && info->isRegular) candidates.push_back({i, oldFile, info->size, ""});
    }
    if (auto err = runTasks(o.ctx, candidates.size(), jobs, [&](const Context&, size_t k) -> Error {
          auto sha = hashFile(candidates[k].oldFile);
          if (!sha) return sha.error();
          candidates[k].from = *sha;
          return {};
        }))
      return err;

    // One bsdiff run per pair of digests; an entry offers its deltas in the order the
    // previous versions were given.
    struct Job {
      std::string oldFile;
      int64_t oldSize;
      // Points into entries, which must not grow or move while the jobs live.
      const manifest::Entry* entry;
      std::optional<manifest::Delta> delta;
    };
    // A map keeps its nodes in place, so jobList can hold pointers into it, and its sorted order
    // makes the job order depend on the digests alone.
    std::map<std::string, Job> jobsByName;  // "<from>-<to>"
    std::vector<std::pair<size_t, std::string>> offers;  // entry, job name
    std::set<std::pair<size_t, std::string>> seen;
    for (const auto& c : candidates) {
      const auto& entry = entries[c.entry];
      // Unchanged content needs no delta, and the same old content is offered once per entry. If
      // versions 1 and 2 both have digest A at a path that is now B, there is one offer; if two
      // paths go from A to B, they make two offers but share one job.
      if (c.from == entry.SHA256 || !seen.insert({c.entry, c.from}).second) continue;
      std::string name = c.from + "-" + entry.SHA256;
      jobsByName.try_emplace(name, Job{c.oldFile, c.oldSize, &entry, std::nullopt});
      offers.emplace_back(c.entry, name);
    }
    std::vector<std::pair<const std::string, Job>*> jobList;
    std::vector<int64_t> costs;
    for (auto& item : jobsByName) {
      jobList.push_back(&item);
      // Files of 100 MB each cost 9 * 100 + 2 * 100 = 1100 MB, so a budget of 4000 MB lets at most
      // three such jobs run at once.
      costs.push_back(deltaMemory(item.second.oldSize, item.second.entry->Size));
    }
    // Each patch goes to a file of its own, so the tree is the same whatever runs at once.
    if (auto err = runWithinBudget(o.ctx, costs, memoryBudget, deltaJobs, [&](const Context&, size_t k) -> Error {
          auto& [name, job] = *jobList[k];
          std::string rel = "deltas/" + name + ".bsdiff";
          std::string patch = staging.sub(rel);
          if (!reused(rel))
            if (auto err = runBsdiff(o.bsdiff, job.oldFile, staging.sub("files/" + job.entry->SHA256), patch)) return err;
          auto info = files::stat(patch);
          if (!info) return info.error();
          // A patch as large as the file is dropped too. delta stays empty, which the loop over
          // offers counts as skipped; for a patch linked from the published tree only the link in
          // staging goes.
          if (info->size >= job.entry->Size) return files::remove(patch);
          job.delta = manifest::Delta{name.substr(0, name.find('-')), url(rel), info->size};
          return {};
        }))
      return err;

    // Runs on one thread after the jobs, so entries get their deltas in the order of the
    // candidates: previous folders as given, then the current version. Counts are per offer, so a
    // patch shared by two entries counts twice.
    for (const auto& [entry, name] : offers) {
      const auto& delta = jobsByName.at(name).delta;
      if (delta) {
        entries[entry].Deltas.push_back(*delta);
        summary.deltas++;
      } else {
        summary.deltasSkipped++;
      }
    }
    return {};
  }

  Result<manifest::Archive> archive(const std::vector<SourceFile>& sources, const std::vector<manifest::Entry>& entries) {
    std::vector<ArchiveInput> inputs;
    // The archive is made from the staged copies, not from the game folder, so a change in that
    // folder after storing does not reach it. Pack files are not in it, as run() passes only the
    // game's own entries.
    for (size_t i = 0; i < entries.size(); ++i)
      inputs.push_back({entries[i].Path, staging.sub("files/" + entries[i].SHA256), sources[i].executable});
    auto whole = writeArchive(inputs, staging.sub("archive"), o.zstdLevel, o.ctx);
    if (!whole) return Unexpected(whole.error());
    manifest::Archive a;
    a.URL = url("archive/" + files::baseName(whole->file));
    a.SHA256 = whole->sha256;
    a.Size = whole->size;
    if (o.parts > 0) {
      auto parts = cutParts(whole->file, whole->size, o.parts, staging.sub("archive"), whole->sha256);
      if (!parts) return Unexpected(parts.error());
      for (const auto& p : *parts) a.Parts.push_back({url("archive/" + files::baseName(p.file)), p.sha256, p.size});
    }
    summary.archiveSize = a.Size;
    // Can be lower than the number asked for, since cutParts stops once the whole archive is used
    // up.
    summary.archiveParts = static_cast<int>(a.Parts.size());
    return a;
  }

  Result<std::vector<manifest::Pack>> packs(const std::vector<SourceFile>& base) {
    std::map<std::string, std::string> claimed;  // lower-case path -> owner
    // Keys are lower-case because paths that differ only in case would be one file where case is
    // ignored. Data/UI.dat in the game and data/ui.dat in a pack clash, and so do two such files
    // within one pack.
    for (const auto& f : base) claimed.emplace(toLower(f.path), "the game");
    std::vector<manifest::Pack> out;
    for (const auto& src : o.packs) {
      auto sources = scanFolder(src.folder);
      if (!sources) return Unexpected(wrapf(sources.error(), "pack {}", src.id));
      if (sources->empty()) return Unexpected(badOption("pack {}: no files in {}", src.id, src.folder));
      for (const auto& f : *sources) {
        auto [it, fresh] = claimed.emplace(toLower(f.path), "pack " + src.id);
        if (!fresh)
          return Unexpected(Error::wrapping(
              fmt::format("pack {}: {} is also a file of {}", src.id, quote(f.path), it->second), ErrPathClash));
      }
      auto entries = store(*sources);
      if (!entries) return Unexpected(entries.error());
      manifest::Pack pack{src.id, src.name.empty() ? src.id : src.name, src.description, src.version, 0, std::move(*entries)};
      for (const auto& e : pack.Files) pack.Size += e.Size;
      summary.packFiles += static_cast<int>(pack.Files.size());
      out.push_back(std::move(pack));
    }
    return out;
  }

  Error run() {
    if (o.next) {
      auto found = currentOf(o);
      if (!found) return found.error();
      current = std::move(*found);
      // Must come before deltas(), which takes the current version's files from staging.
      if (auto err = linkCurrentTree(o.out, staging.path())) return err;
    }
    auto sources = scanFolder(o.game);
    if (!sources) return wrapf(sources.error(), "game folder");
    if (sources->empty()) return badOption("no files in game folder {}", o.game);
    warnWithoutClient(*sources);
    // Packs go first, so that a path clash shows up before the game's own files are copied.
    auto packList = packs(*sources);
    if (!packList) return packList.error();

    auto entries = store(*sources);
    if (!entries) return entries.error();
    summary.files = static_cast<int>(entries->size());
    for (const auto& e : *entries) summary.bytes += e.Size;
    note(fmt::format("stored {} files ({} bytes) and {} pack files", summary.files, summary.bytes, summary.packFiles));
    if (summary.chunkIndexes > 0) note(fmt::format("wrote {} chunk index(es)", summary.chunkIndexes));

    if (auto err = deltas(*entries)) return err;
    if (!o.previous.empty())
      note(fmt::format("made {} deltas ({} left out: not smaller than the whole file)", summary.deltas,
                       summary.deltasSkipped));

    manifest::Manifest m;
    m.Version = o.version;
    if (o.archive && !o.next) {  // a next version is first installed only once it is current
      auto a = archive(*sources, *entries);
      if (!a) return a.error();
      note(fmt::format("archive of {} bytes in {} parts", a->Size, a->Parts.size()));
      m.Archive = std::move(*a);
    }
    if (!o.wineDllOverrides.empty()) m.Wine = manifest::Wine{o.wineDllOverrides};
    // Moved only now, since deltas() and archive() still needed the entries; *entries is not to be
    // used below.
    m.Files = std::move(*entries);
    m.Optional = std::move(*packList);

    auto text = m.Bytes();
    if (!text) return text.error();
    const std::string name = o.next ? nextManifestName(o.version) : std::string(manifestName);
    if (auto err = files::writeAtomic(staging.sub(name), *text + "\n", ".manifest-*.tmp", files::Sync::Now)) return err;
    if (o.next)
      if (auto err = announce(*text + "\n", name)) return err;
    // Signing comes after the manifests are written, so that it finds the finished documents in
    // staging. One kind of key is enough to reach SignTree; the warning is for a run with neither.
    if (o.signing.releaseKeys.empty() && o.signing.timestampKeys.empty()) {
      summary.warnings.push_back("the tree is unsigned, and launchers refuse it: give --release-key and --timestamp-key");
    } else if (auto err = SignTree(staging.path(), o.out, o.signing)) {
      return err;
    }
    // Last look at the context before the output is replaced; a cancel that comes later no longer
    // stops the run here.
    if (auto err = o.ctx.err()) return err;
    if (auto err = replaceTree(staging.path(), o.out)) return err;
    // Only now, as until the swap has succeeded each return must leave the removal of staging in
    // force.
    staging.release();
    if (o.next)
      note(fmt::format("published version {} to {} as the next version after {}", o.version, o.out, current->Version));
    else
      note(fmt::format("published version {} to {}", o.version, o.out));
    return {};
  }
};

}  // namespace

// The "manifest" start and ".json" ending also make linkCurrentTree leave the file out of a later
// tree.
std::string nextManifestName(int64_t version) { return fmt::format("manifest-{}.json", version); }

Result<Summary> Publish(const Options& options) {
  if (auto err = checkOptions(options)) return Unexpected(err);
  if (auto err = checkOutput(options.out)) return Unexpected(err);
  if (options.next)
    if (auto current = currentOf(options); !current) return Unexpected(current.error());
  auto staging = Staging::create(options.out);
  if (!staging) return Unexpected(staging.error());
  std::string base = options.baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  int jobs = options.jobs > 0 ? options.jobs : std::clamp(usableProcessors(), 1, 8);
  // The budget, not the processor count of a big machine, is what keeps many bsdiff runs in check.
  int deltaJobs = options.jobs > 0 ? options.jobs : usableProcessors();
  int64_t budget = options.memoryBudget > 0 ? options.memoryBudget : defaultMemoryBudget();
  // Run takes over the staging folder, which is therefore removed when run goes out of scope,
  // unless run() has released it.
  Run run{options, base, jobs, deltaJobs, budget, std::move(*staging), {}};
  if (auto err = run.run()) return Unexpected(err);
  return run.summary;
}

}  // namespace quelta::publish
