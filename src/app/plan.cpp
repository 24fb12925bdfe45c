#include <algorithm>
#include <set>

#include "app/app.hpp"
#include "core/files.hpp"
#include "patch/chunked.hpp"
#include "stage/stage.hpp"

namespace quelta::app {

namespace {

// The delta an install would use: one that starts from the file now on disk.
std::optional<manifest::Delta> usableDelta(const std::string& gameDir, const manifest::Entry& e) {
  // Without deltas the file is not hashed at all; one that can't be hashed, such as a missing
  // file, is planned whole.
  if (e.Deltas.empty()) return std::nullopt;
  auto digest = manifest::HashFile(files::joinManifestPath(gameDir, e.Path));
  if (!digest) return std::nullopt;
  const manifest::Delta* d = manifest::deltaFrom(e, *digest);
  return d ? std::optional<manifest::Delta>(*d) : std::nullopt;
}

// The ranges an install would fetch for a file rebuilt from its chunks; none when it would not
// be (no index, nothing in common with the copy on disk, or the index cannot be had).
std::optional<patch::ChunkPlan> usableChunks(const Context& ctx, const http::Client& client, const std::string& gameDir,
                                             const manifest::Entry& e) {
  if (!e.Chunks) return std::nullopt;
  patch::Fetcher fetch{client};
  auto plan = patch::planChunks(ctx, fetch, files::joinManifestPath(gameDir, e.Path), e);
  return plan ? std::optional<patch::ChunkPlan>(*plan) : std::nullopt;
}

int64_t archiveBytes(const manifest::Archive& archive) {
  // Parts win over Size: parts of 5 and 7 give 12 whatever Size says, and a negative size counts
  // as 0.
  if (archive.Parts.empty()) return std::max<int64_t>(archive.Size, 0);
  int64_t sum = 0;
  for (const auto& p : archive.Parts) sum += std::max<int64_t>(p.Size, 0);
  return sum;
}

}  // namespace

Result<UpdatePlan> App::PlanUpdate(const Context& ctx) {
  const std::string& gameDir = Config.GameDir;
  auto fetched = fetchManifest(ctx);
  if (!fetched) return Unexpected(Error::wrap(fetched.error(), "fetch manifest"));
  const manifest::Manifest& m = *fetched;
  noteManifest(&m);

  UpdatePlan plan;
  plan.Version = m.Version;
  // The archive holds the base files; what it brings is not fetched once more.
  std::set<std::string> fromArchive;
  if (m.Archive && bootstrapNeeds(m) > 0) {
    plan.Archive = true;
    plan.ArchiveBytes = archiveBytes(*m.Archive);
    plan.Bytes = plan.ArchiveBytes;
    for (const auto& e : m.Files) fromArchive.insert(e.Path);
  }
  manifest::Cache cache = manifest::LoadCache(gameDir);
  manifest::Manifest full = m.WithPacks([this](std::string_view id) { return packEnabled(std::string(id)); });
  auto compared = full.Compare(ctx, gameDir, &cache, nullptr);
  // Stopped, it says so as the other steps of a stopped run do, without naming a step.
  if (!compared) return Unexpected(ctx.done() ? ctx.err() : Error::wrap(compared.error(), "check files"));
  const std::string staged = stage::filesOf(stage::folderOf(gameDir, m.Version));
  const bool anyStaged = files::exists(staged);
  for (auto& e : withoutOwnFiles(compared->Install)) {
    if (fromArchive.contains(e.Path)) continue;
    UpdatePlan::File f{.Entry = std::move(e)};
    if (anyStaged && stage::ready(ctx, staged, f.Entry)) {
      f.Staged = true;
      plan.Files.push_back(std::move(f));
      continue;
    }
    f.Delta = usableDelta(gameDir, f.Entry);
    f.Bytes = std::max<int64_t>(f.Delta ? f.Delta->Size : f.Entry.Size, 0);
    if (auto chunks = f.Delta ? std::nullopt : usableChunks(ctx, *Download, gameDir, f.Entry)) {
      f.Chunks = true;
      f.Bytes = chunks->fetch;
    }
    plan.Bytes += f.Bytes;
    plan.Files.push_back(std::move(f));
  }
  plan.Modes = withoutOwnFiles(compared->Modes);
  return plan;
}

}  // namespace quelta::app
